#include "ui/widgets/text_list_model.h"

void TextListModel::appendLines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    const int first = static_cast<int>(m_lines.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(lines.size()) - 1);
    m_lines.append(lines);
    endInsertRows();
}

void TextListModel::clear() {
    beginResetModel();
    m_lines.clear();
    endResetModel();
}

int TextListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_lines.size());
}

QVariant TextListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_lines.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return m_lines[index.row()];
    return {};
}
