#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QPalette>

#include <memory>
#include <vector>

#include "inventory/fleet_rows.h"

class QStyle;

// The fleet's rows for a QTableView: the rows the filter keeps, in the header's order. The
// rows themselves are shared and never copied; a filter or a sort only reorders indexes.
class FleetTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FleetTableModel(QObject* parent = nullptr);

    // The words the state and outdated cells read, in the window's language.
    static FleetWords Words();
    static QString Heading(FleetColumn column);

    void setRows(std::shared_ptr<const FleetRows> rows);
    // The same fleet read again: rows that came, went or moved in the view are inserted,
    // removed or moved (selection and current row follow their devices), changed rows
    // repaint; nothing is reset.
    void updateRows(std::shared_ptr<const FleetRows> rows);
    const FleetRows& rows() const { return *m_rows; }
    void setFilter(const FleetFilter& filter);
    const FleetFilter& filter() const { return m_filter; }
    const FleetSort& sortOrder() const { return m_sort; }
    // The colours and icons follow the view's palette and style.
    void setLook(const QPalette& palette, QStyle* style);

    // The row of the store behind a row of the view.
    const FleetRow& rowAt(int viewRow) const { return m_rows->row(m_view[std::size_t(viewRow)]); }
    const std::vector<std::size_t>& shown() const { return m_view; }
    // What is shown, as a CSV file's bytes (fields a spreadsheet would run neutralised).
    std::string shownAsCsv() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

signals:
    void shownChanged();

private:
    void rebuild();
    void moveTo(std::vector<std::size_t> view);

    std::shared_ptr<const FleetRows> m_rows;
    std::vector<std::size_t> m_view;
    FleetFilter m_filter;
    FleetSort m_sort;
    QColor m_warning;
    QColor m_error;
    QIcon m_onlineIcon;
    QIcon m_offlineIcon;
    QIcon m_newIcon;
    QIcon m_outdatedIcon;
    QIcon m_unconfiguredIcon;
};
