#include "ui/fleet/fleet_table_model.h"

#include <QApplication>
#include <QStyle>

#include "inventory/device_csv.h"
#include "ui/upgrade/verdict_look.h"

namespace {

QString Shown(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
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
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    m_view = m_rows->view(m_filter, m_sort);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    emit shownChanged();
}

void FleetTableModel::rebuild() {
    beginResetModel();
    m_view = m_rows->view(m_filter, m_sort);
    endResetModel();
    emit shownChanged();
}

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

std::string FleetTableModel::shownAsCsv() const {
    std::vector<std::string> headings;
    for (std::size_t c = 0; c < kFleetColumnCount; ++c)
        headings.push_back(Heading(static_cast<FleetColumn>(c)).toStdString());
    return FleetRowsAsCsv(*m_rows, m_view, headings, [](const std::string& bytes) {
        const QByteArray utf8 = Shown(bytes).toUtf8();
        return SpreadsheetSafe(utf8.toStdString());
    });
}
