#include "ui/widgets/device_list_ctrl.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <numeric>
#include <vector>

#include "ui/widgets/compact_text_item.h"

namespace {

constexpr int kRowValueRole = Qt::UserRole + 1;
constexpr int kRowPadding = 6;

// A cell as the list makes it, held small for lists of tens of thousands of rows: its text
// (a CompactText), alignment and row value in members instead of one role entry each.
// Text and alignment until the item is in a table; a change after that takes the item's
// usual storage, which tells the view.
class ListCell final : public QTableWidgetItem {
public:
    static constexpr int kType = QTableWidgetItem::UserType + 1;

    ListCell(const QString& text, Qt::Alignment alignment)
        : QTableWidgetItem(kType), m_alignment(static_cast<int>(alignment)) {
        setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        if (!m_text.set(text)) QTableWidgetItem::setData(Qt::DisplayRole, text);
    }

    QVariant data(int role) const override {
        if ((role == Qt::DisplayRole || role == Qt::EditRole) && m_text.held())
            return m_text.text();
        if (role == Qt::TextAlignmentRole && m_ownAlignment) return m_alignment;
        if (role == kRowValueRole && m_ownValue) return QVariant::fromValue(m_value);
        return QTableWidgetItem::data(role);
    }

    void setData(int role, const QVariant& value) override {
        const bool inTable = tableWidget() != nullptr;
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            if (!inTable && value.typeId() == QMetaType::QString && m_text.set(value.toString()))
                return;
            m_text.drop();
        } else if (role == Qt::TextAlignmentRole) {
            bool isInt = false;
            int alignment = value.toInt(&isInt);
            if (!isInt && value.metaType() == QMetaType::fromType<Qt::Alignment>()) {
                alignment = static_cast<int>(value.value<Qt::Alignment>());
                isInt = true;
            }
            if (!inTable && isInt) {
                m_alignment = alignment;
                m_ownAlignment = true;
                return;
            }
            m_ownAlignment = false;
        } else if (role == kRowValueRole) {
            // Read by the list's sort only, never shown: no view needs to hear of it.
            m_value = value.value<qintptr>();
            m_ownValue = true;
            return;
        }
        QTableWidgetItem::setData(role, value);
    }

    QTableWidgetItem* clone() const override { return new ListCell(*this); }

private:
    ListCell(const ListCell&) = default;

    CompactText m_text;
    qintptr m_value = 0;
    int m_alignment;
    bool m_ownAlignment = true;
    bool m_ownValue = false;
};

}  // namespace

DeviceListCtrl::DeviceListCtrl(QWidget* parent) : QTableWidget(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(true);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Right presses are reported as rowRightClicked; no context menu event goes to the parent.
    setContextMenuPolicy(Qt::PreventContextMenu);

    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + kRowPadding);

    QHeaderView* heading = horizontalHeader();
    heading->setSectionsClickable(true);
    heading->setHighlightSections(false);
    heading->setStretchLastSection(false);
    heading->setCascadingSectionResizes(false);
    // Fixed sections offer no divider to drag and no divider double-click (no auto-size).
    heading->setSectionResizeMode(QHeaderView::Fixed);
    heading->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    connect(heading, &QHeaderView::sectionClicked, this, &DeviceListCtrl::headingClicked);
}

int DeviceListCtrl::addColumn(const QString& heading, int width, Qt::Alignment alignment) {
    const int column = columnCount();
    setColumnCount(column + 1);
    m_alignments.append(alignment);
    auto* headingItem = new QTableWidgetItem(heading);
    headingItem->setTextAlignment(alignment);
    setHorizontalHeaderItem(column, headingItem);
    horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
    horizontalHeader()->resizeSection(column, width);
    for (int row = 0; row < rowCount(); ++row) setItem(row, column, makeItem(column, QString()));
    return column;
}

void DeviceListCtrl::setColumnAlignment(int column, Qt::Alignment alignment) {
    if (column < 0 || column >= m_alignments.size()) return;
    m_alignments[column] = alignment;
    if (QTableWidgetItem* headingItem = horizontalHeaderItem(column))
        headingItem->setTextAlignment(alignment);
    for (int row = 0; row < rowCount(); ++row) {
        if (QTableWidgetItem* cell = item(row, column)) cell->setTextAlignment(alignment);
    }
}

Qt::Alignment DeviceListCtrl::columnAlignment(int column) const {
    if (column < 0 || column >= m_alignments.size()) return Qt::AlignLeft | Qt::AlignVCenter;
    return m_alignments[column];
}

void DeviceListCtrl::setColumnsMovable(bool movable) {
    horizontalHeader()->setSectionsMovable(movable);
}

bool DeviceListCtrl::columnsMovable() const {
    return horizontalHeader()->sectionsMovable();
}

QTableWidgetItem* DeviceListCtrl::makeItem(int column, const QString& text) const {
    return new ListCell(text, columnAlignment(column));
}

int DeviceListCtrl::insertRowTexts(int row, const QStringList& texts) {
    row = std::clamp(row, 0, rowCount());
    insertRow(row);
    for (int column = 0; column < columnCount(); ++column)
        setItem(row, column, makeItem(column, column < texts.size() ? texts[column] : QString()));
    if (m_selectionMark >= row) ++m_selectionMark;
    return row;
}

int DeviceListCtrl::appendRows(const std::vector<QStringList>& rows) {
    const int first = rowCount();
    if (rows.empty()) return first;
    setRowCount(first + static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const QStringList& texts = rows[i];
        const int row = first + static_cast<int>(i);
        for (int column = 0; column < columnCount(); ++column)
            setItem(row, column,
                    makeItem(column, column < texts.size() ? texts[column] : QString()));
    }
    return first;
}

QString DeviceListCtrl::cellText(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    return cell ? cell->text() : QString();
}

void DeviceListCtrl::setCellText(int row, int column, const QString& text) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
    if (QTableWidgetItem* cell = item(row, column))
        cell->setText(text);
    else
        setItem(row, column, makeItem(column, text));
}

void DeviceListCtrl::clearRows() {
    setRowCount(0);
    m_selectionMark = -1;
}

void DeviceListCtrl::setSelectionMark(int row) {
    m_selectionMark = (row >= 0 && row < rowCount()) ? row : -1;
}

void DeviceListCtrl::setRowSelected(int row, bool selected) {
    if (row < 0 || row >= rowCount()) return;
    const QModelIndex index = model()->index(row, 0);
    selectionModel()->select(
        index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                   QItemSelectionModel::Rows);
}

bool DeviceListCtrl::isRowSelected(int row) const {
    if (row < 0 || row >= rowCount()) return false;
    return selectionModel()->isRowSelected(row, QModelIndex());
}

void DeviceListCtrl::setRowFocused(int row, bool focused) {
    if (row < 0 || row >= rowCount()) return;
    if (focused)
        selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
    else if (selectionModel()->currentIndex().row() == row)
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

bool DeviceListCtrl::isRowFocused(int row) const {
    const QModelIndex current = selectionModel()->currentIndex();
    return current.isValid() && current.row() == row;
}

void DeviceListCtrl::setRowValue(int row, qintptr value) {
    if (row < 0 || row >= rowCount()) return;
    if (QTableWidgetItem* cell = item(row, 0))
        cell->setData(kRowValueRole, QVariant::fromValue(value));
}

qintptr DeviceListCtrl::rowValue(int row) const {
    const QTableWidgetItem* cell = item(row, 0);
    return cell ? cell->data(kRowValueRole).value<qintptr>() : 0;
}

void DeviceListCtrl::sortRows(const std::function<int(qintptr a, qintptr b)>& compare) {
    const int rows = rowCount();
    const int columns = columnCount();
    if (rows < 2 || columns == 0) return;

    struct Row {
        QList<QTableWidgetItem*> cells;
        qintptr value;
        bool selected;
        int oldIndex;
    };
    std::vector<Row> taken(static_cast<std::size_t>(rows));
    const int focusedRow = selectionModel()->currentIndex().row();
    for (int row = 0; row < rows; ++row) {
        Row& entry = taken[static_cast<std::size_t>(row)];
        entry.value = rowValue(row);
        entry.selected = isRowSelected(row);
        entry.oldIndex = row;
    }
    for (int row = 0; row < rows; ++row) {
        Row& entry = taken[static_cast<std::size_t>(row)];
        for (int column = 0; column < columns; ++column) entry.cells.append(takeItem(row, column));
    }
    std::stable_sort(taken.begin(), taken.end(), [&compare](const Row& a, const Row& b) {
        return compare(a.value, b.value) < 0;
    });

    clearSelection();
    int newMark = -1;
    int newFocused = -1;
    for (int row = 0; row < rows; ++row) {
        Row& entry = taken[static_cast<std::size_t>(row)];
        for (int column = 0; column < columns; ++column) setItem(row, column, entry.cells[column]);
        if (entry.oldIndex == m_selectionMark) newMark = row;
        if (entry.oldIndex == focusedRow) newFocused = row;
    }
    for (int row = 0; row < rows; ++row) {
        if (taken[static_cast<std::size_t>(row)].selected) setRowSelected(row, true);
    }
    selectionModel()->setCurrentIndex(
        newFocused >= 0 ? model()->index(newFocused, 0) : QModelIndex(),
        QItemSelectionModel::NoUpdate);
    m_selectionMark = newMark;
}

QString DeviceListCtrl::elidedCellToolTip(int row, int column) const {
    const QTableWidgetItem* cell = item(row, column);
    if (!cell || cell->text().isEmpty()) return {};
    // The item delegate draws the text inside the focus frame margins, on each side.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    const int room = columnWidth(column) - 2 * margin;
    const QFontMetrics metrics(cell->data(Qt::FontRole).isValid() ? cell->font() : font());
    return metrics.horizontalAdvance(cell->text()) > room ? cell->text() : QString();
}

QString DeviceListCtrl::copyText() const {
    if (m_selectionMark < 0 || m_selectionMark >= rowCount()) return {};
    QStringList texts;
    if (m_copyColumns.isEmpty()) {
        for (int column = 0; column < columnCount(); ++column)
            texts << cellText(m_selectionMark, column);
    } else {
        for (int column : m_copyColumns) texts << cellText(m_selectionMark, column);
    }
    return texts.join(QLatin1Char('\t'));
}

QHeaderView* DeviceListCtrl::header() const {
    return horizontalHeader();
}

void DeviceListCtrl::mousePressEvent(QMouseEvent* event) {
    int row = indexAt(event->position().toPoint()).row();
    QTableWidget::mousePressEvent(event);
    // A Ctrl+click that took the highlight off its row does not mark it: the commands would
    // otherwise touch a device that no longer looks chosen. The mark stays on a row still
    // highlighted, else there is none and it counts as a click where there is no row.
    if (row >= 0 && event->button() == Qt::LeftButton && !isRowSelected(row)) {
        if (m_selectionMark == row || !isRowSelected(m_selectionMark)) m_selectionMark = -1;
        row = m_selectionMark;
    }
    if (row >= 0) m_selectionMark = row;
    if (event->button() == Qt::LeftButton)
        emit rowClicked(row);
    else if (event->button() == Qt::RightButton)
        emit rowRightClicked(row, event->globalPosition().toPoint());
}

void DeviceListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const int row = indexAt(event->position().toPoint()).row();
    QTableWidget::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton) emit rowDoubleClicked(row);
}

void DeviceListCtrl::focusOutEvent(QFocusEvent* event) {
    QTableWidget::focusOutEvent(event);
    // A pop-up menu over the list does not count as leaving it.
    if (event->reason() != Qt::PopupFocusReason) emit focusLost();
}

void DeviceListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        const QString text = copyText();
        if (!text.isEmpty()) QApplication::clipboard()->setText(text);
        event->accept();
        return;
    }
    const QModelIndex before = currentIndex();
    QTableWidget::keyPressEvent(event);
    const QModelIndex after = currentIndex();
    if (after.isValid() && after != before) m_selectionMark = after.row();
}

bool DeviceListCtrl::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTableWidget::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text =
        index.isValid() ? elidedCellToolTip(index.row(), index.column()) : QString();
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    return true;
}

void DeviceListCtrl::changeEvent(QEvent* event) {
    QTableWidget::changeEvent(event);
    // Rows follow the font (a dialog may set its font after building the list).
    if (event->type() == QEvent::FontChange)
        verticalHeader()->setDefaultSectionSize(fontMetrics().height() + kRowPadding);
}
