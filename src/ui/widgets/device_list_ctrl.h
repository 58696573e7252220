#pragma once

#include <QStringList>
#include <QTableWidget>

#include <functional>
#include <vector>

class QHeaderView;

// The report-style list of the main window, the detail dialog and the product
// type table: one row per item, whole-row selection, grid lines, and column
// widths the user cannot change (neither by dragging nor by double-clicking a
// divider). Heading clicks still arrive (headingClicked); sorting is left to the
// owner (sortRows), the list never sorts itself.
//
// The selection mark is the row commands act on: a mouse press on a row (left or
// right) or a keyboard move sets it (gaining the focus does not), clicking empty space keeps it,
// clearRows resets it to -1. It follows its row when the rows are sorted.
//
// A cell too narrow for its text shows the whole text as a tooltip; Ctrl+C copies the
// row at the selection mark (the copy columns, tab-separated) to the clipboard.
class DeviceListCtrl : public QTableWidget {
    Q_OBJECT

public:
    explicit DeviceListCtrl(QWidget* parent = nullptr);

    // Appends a column; width in pixels. Returns its index.
    int addColumn(const QString& heading, int width,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
    // Alignment of a column's heading and cells (also of rows already inserted).
    void setColumnAlignment(int column, Qt::Alignment alignment);
    Qt::Alignment columnAlignment(int column) const;

    // Lets the columns be reordered by dragging their headings (widths stay fixed).
    void setColumnsMovable(bool movable);
    bool columnsMovable() const;

    // Inserts a row at index (clamped to 0..rowCount) with the given texts, one per
    // column from column 0; missing texts are empty. Returns the row's index.
    int insertRowTexts(int row, const QStringList& texts);
    int appendRow(const QStringList& texts) { return insertRowTexts(rowCount(), texts); }
    // Appends many rows in one model insert (one layout, one repaint); returns the
    // index of the first.
    int appendRows(const std::vector<QStringList>& rows);

    // Cell text; an empty text for a cell outside the table.
    QString cellText(int row, int column) const;
    void setCellText(int row, int column, const QString& text);

    // Deletes every row; the selection mark becomes -1.
    void clearRows();

    int selectionMark() const { return m_selectionMark; }
    void setSelectionMark(int row);

    // The selected and focused (current) states of one row, as highlighting.
    void setRowSelected(int row, bool selected);
    bool isRowSelected(int row) const;
    void setRowFocused(int row, bool focused);
    bool isRowFocused(int row) const;

    // The caller's value of a row (0 until set); used by sortRows.
    void setRowValue(int row, qintptr value);
    qintptr rowValue(int row) const;

    // Reorders the rows by their values: compare(a, b) < 0 puts a first. Rows that
    // compare equal keep their order. States and the selection mark move with their rows.
    void sortRows(const std::function<int(qintptr a, qintptr b)>& compare);

    // The whole text of a cell whose text does not fit its width (drawn elided), else empty.
    QString elidedCellToolTip(int row, int column) const;

    // The columns Ctrl+C copies, in this order; every column while empty (the default).
    void setCopyColumns(const QList<int>& columns) { m_copyColumns = columns; }
    // The text Ctrl+C puts on the clipboard: the copy columns of the row at the selection
    // mark, tab-separated; empty without a mark.
    QString copyText() const;

    // The heading bar (same as horizontalHeader()).
    QHeaderView* header() const;

signals:
    // row is -1 where the press fell on no row.
    void rowClicked(int row);
    void rowDoubleClicked(int row);
    void rowRightClicked(int row, const QPoint& globalPos);
    void headingClicked(int column);
    void focusLost();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    QTableWidgetItem* makeItem(int column, const QString& text) const;

    QList<Qt::Alignment> m_alignments;
    QList<int> m_copyColumns;
    int m_selectionMark = -1;
};
