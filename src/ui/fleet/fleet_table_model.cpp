/*
 * Shows a filtered, sorted view of a shared set of fleet rows as a flat table. m_rows holds the
 * rows and m_view the indexes into it, one per table line, so sorting and filtering change only
 * m_view. setRows() and setFilter() reset the model, which makes views drop their selection;
 * sort() and updateRows() signal the moves, removals and insertions instead, so that the selection
 * stays on its devices. Text comes ready-made from the row's cells, colours and icons from what
 * setLook() last stored.
 */
#include "ui/fleet/fleet_table_model.h"

#include <QApplication>
#include <QStyle>

#include <string_view>
#include <unordered_map>

#include "inventory/device_csv.h"
#include "ui/upgrade/verdict_look.h"

namespace {

QString Shown(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The key is left out: updateRows() has already paired the two rows by it.
bool SameRow(const FleetRow& a, const FleetRow& b) {
    return a.state == b.state && a.standing == b.standing && a.cells == b.cells;
}

}  // namespace

FleetTableModel::FleetTableModel(QObject* parent)
    : QAbstractTableModel(parent), m_rows(std::make_shared<FleetRows>()) {
    setLook(QApplication::palette(), QApplication::style());
}

FleetWords FleetTableModel::Words() {
    FleetWords words;
    words.online = tr("online").toStdString();
    words.offlineSince = tr("offline since %1").toStdString();
    words.fresh = tr("new").toStdString();
    words.yes = tr("yes").toStdString();
    words.no = tr("no").toStdString();
    words.unconfigured = tr("unconfigured").toStdString();
    return words;
}

QString FleetTableModel::Heading(FleetColumn column) {
    switch (column) {
        case FleetColumn::State: return tr("State");
        case FleetColumn::LastSeen: return tr("Last Seen");
        case FleetColumn::Address: return tr("IP Address");
        case FleetColumn::Mac: return tr("MAC Address");
        case FleetColumn::Model: return tr("Model");
        case FleetColumn::ProductType: return tr("Product Type");
        case FleetColumn::Version: return tr("Version");
        case FleetColumn::ExpectedVersion: return tr("Expected Version");
        case FleetColumn::Outdated: return tr("Outdated");
        case FleetColumn::Site: return tr("Site");
    }
    return {};
}

// A null pointer stands for an empty set, so the other methods can use m_rows without a test.
void FleetTableModel::setRows(std::shared_ptr<const FleetRows> rows) {
    m_rows = rows ? std::move(rows) : std::make_shared<FleetRows>();
    rebuild();
}

void FleetTableModel::setFilter(const FleetFilter& filter) {
    m_filter = filter;
    rebuild();
}

void FleetTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= int(kFleetColumnCount)) return;
    m_sort = {static_cast<FleetColumn>(column), order == Qt::DescendingOrder};
    moveTo(m_rows->view(m_filter, m_sort));
    emit shownChanged();
}

// The same rows in another order: the selection and the current row stay on their devices.
void FleetTableModel::moveTo(std::vector<std::size_t> view) {
    // Has to be emitted before the persistent indexes are read: views may store their selection as
    // persistent indexes in answer to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    if (!from.isEmpty()) {
        std::vector<int> at(m_rows->size(), -1);
        for (std::size_t p = 0; p < view.size(); ++p) at[view[p]] = int(p);
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& index : from) {
            const int row = index.row() >= 0 && index.row() < rowCount()
                                ? at[m_view[std::size_t(index.row())]]
                                : -1;
            to.append(row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
        changePersistentIndexList(from, to);
    }
    // Replaced only now, as the loop above finds each index's row through the old view.
    m_view = std::move(view);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Goes from the old view to the new one in steps that attached views can follow: remove, reorder,
// insert, repaint. Rows are matched by key, since a device's index may differ between the two
// sets. m_view must agree with the announced row count after each step, so each change to it sits
// between its begin and end signals.
void FleetTableModel::updateRows(std::shared_ptr<const FleetRows> rows) {
    if (!rows) rows = std::make_shared<FleetRows>();
    // Keeps the old rows alive for the comparison at the end, after m_rows has been replaced.
    const std::shared_ptr<const FleetRows> old = m_rows;
    std::vector<std::size_t> target = rows->view(m_filter, m_sort);

    std::unordered_map<std::string_view, std::size_t> byKey;
    byKey.reserve(rows->size());
    // The map refers to the keys without copying them, so the new rows must outlive it; of equal
    // keys the first is kept.
    for (std::size_t i = 0; i < rows->size(); ++i) byKey.emplace(rows->row(i).key, i);
    std::vector<char> kept(rows->size(), 0);
    for (const std::size_t n : target) kept[n] = 1;

    // Each shown row's place in the new rows, or kNone when it leaves the view; and the
    // old row behind each new one that stays.
    std::vector<std::size_t> mapped(m_view.size(), kNone);
    std::vector<std::size_t> before(rows->size(), kNone);
    for (std::size_t p = 0; p < m_view.size(); ++p) {
        const auto found = byKey.find(old->row(m_view[p]).key);
        if (found == byKey.end() || !kept[found->second]) continue;
        mapped[p] = found->second;
        before[found->second] = m_view[p];
    }
    bool changed = false;

    // Gone: removed, a block at a time from the bottom.
    for (std::size_t end = m_view.size(); end > 0;) {
        // Working upwards leaves the numbers of the lines still to be visited unchanged. m_rows is
        // still the old set here, so a view that reads data during a removal gets matching rows.
        if (mapped[end - 1] != kNone) {
            --end;
            continue;
        }
        std::size_t first = end - 1;
        while (first > 0 && mapped[first - 1] == kNone) --first;
        beginRemoveRows({}, int(first), int(end - 1));
        m_view.erase(m_view.begin() + std::ptrdiff_t(first), m_view.begin() + std::ptrdiff_t(end));
        mapped.erase(mapped.begin() + std::ptrdiff_t(first), mapped.begin() + std::ptrdiff_t(end));
        endRemoveRows();
        changed = true;
        end = first;
    }

    // The rows that stay, now read from the new rows (their changes are signalled below).
    m_rows = std::move(rows);
    // Every kNone has been erased by now, so mapped is the old order in new row numbers: {3,
    // kNone, 0} has become {3, 0}.
    m_view = mapped;

    // Moved: the rows that stay, in the new order.
    std::vector<std::size_t> staying;
    staying.reserve(m_view.size());
    for (const std::size_t n : target)
        if (before[n] != kNone) staying.push_back(n);
    if (staying != m_view) {
        moveTo(std::move(staying));
        changed = true;
    }

    // Come: inserted where the order puts them, a block at a time from the top.
    for (std::size_t p = 0; p < target.size();) {
        if (before[target[p]] != kNone) {
            ++p;
            continue;
        }
        const std::size_t first = p;
        while (p < target.size() && before[target[p]] == kNone) ++p;
        beginInsertRows({}, int(first), int(p - 1));
        m_view.insert(m_view.begin() + std::ptrdiff_t(first),
                      target.begin() + std::ptrdiff_t(first), target.begin() + std::ptrdiff_t(p));
        endInsertRows();
        changed = true;
    }

    // Changed in place: repainted, a block of rows at a time.
    const int lastColumn = columnCount() - 1;
    for (std::size_t p = 0; p < m_view.size();) {
        const std::size_t was = before[m_view[p]];
        // Rows just inserted have no old row to compare with and were announced by the insertion.
        if (was == kNone || SameRow(old->row(was), m_rows->row(m_view[p]))) {
            ++p;
            continue;
        }
        const std::size_t first = p;
        while (p < m_view.size() && before[m_view[p]] != kNone &&
               !SameRow(old->row(before[m_view[p]]), m_rows->row(m_view[p])))
            ++p;
        emit dataChanged(index(int(first), 0), index(int(p - 1), lastColumn));
        changed = true;
    }
    // A different total counts as a change even when the filter hides the rows that came or went.
    if (changed || old->size() != m_rows->size()) emit shownChanged();
}

void FleetTableModel::rebuild() {
    beginResetModel();
    m_view = m_rows->view(m_filter, m_sort);
    endResetModel();
    emit shownChanged();
}

// Colours and icons are stored here, not looked up in data(), so a new palette or style shows only
// after another call. With an empty view, as in the constructor, there is nothing to repaint.
void FleetTableModel::setLook(const QPalette& palette, QStyle* style) {
    m_warning = VerdictColour(VerdictLook::Warning, palette);
    m_error = VerdictColour(VerdictLook::Error, palette);
    m_onlineIcon = style->standardIcon(QStyle::SP_DialogApplyButton);
    m_offlineIcon = style->standardIcon(QStyle::SP_MessageBoxCritical);
    m_newIcon = style->standardIcon(QStyle::SP_MessageBoxInformation);
    m_outdatedIcon = style->standardIcon(QStyle::SP_MessageBoxWarning);
    m_unconfiguredIcon = style->standardIcon(QStyle::SP_MessageBoxQuestion);
    if (!m_view.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int FleetTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_view.size());
}

int FleetTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kFleetColumnCount);
}

// The cells are read by column number, so their order has to be that of FleetColumn.
QVariant FleetTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return {};
    const FleetRow& row = rowAt(index.row());
    const auto column = static_cast<FleetColumn>(index.column());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return Shown(row.cells[std::size_t(index.column())]);
        case Qt::ForegroundRole:
            if (column == FleetColumn::State && row.state == StoredState::Offline) return m_error;
            if (column == FleetColumn::Outdated && row.standing == VersionStanding::Outdated)
                return m_warning;
            return {};
        case Qt::DecorationRole:
            if (column == FleetColumn::State)
                return row.state == StoredState::Online    ? m_onlineIcon
                       : row.state == StoredState::Offline ? m_offlineIcon
                                                           : m_newIcon;
            if (column == FleetColumn::Outdated) {
                if (row.standing == VersionStanding::Outdated) return m_outdatedIcon;
                if (row.standing == VersionStanding::Unconfigured) return m_unconfiguredIcon;
            }
            return {};
        default:
            return {};
    }
}

QVariant FleetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= int(kFleetColumnCount))
        return QAbstractTableModel::headerData(section, orientation, role);
    return Heading(static_cast<FleetColumn>(section));
}

// Exports the lines in the order and with the filter now shown, under the translated headings.
std::string FleetTableModel::shownAsCsv() const {
    std::vector<std::string> headings;
    for (std::size_t c = 0; c < kFleetColumnCount; ++c)
        headings.push_back(Heading(static_cast<FleetColumn>(c)).toStdString());
    return FleetRowsAsCsv(*m_rows, m_view, headings, [](const std::string& bytes) {
        // Going through QString replaces malformed bytes, so SpreadsheetSafe() receives valid
        // UTF-8.
        const QByteArray utf8 = Shown(bytes).toUtf8();
        return SpreadsheetSafe(utf8.toStdString());
    });
}
