#include "ui/widgets/compact_text_item.h"

#include <QListWidget>

bool CompactText::set(const QString& text) {
    if (!text.isValidUtf16()) {
        drop();
        return false;
    }
    m_utf8 = text.toStdString();
    m_held = true;
    return true;
}

void CompactText::drop() {
    std::string().swap(m_utf8);
    m_held = false;
}

CompactTextItem::CompactTextItem(const QString& text) : QListWidgetItem(nullptr, kType) {
    if (!m_text.set(text)) QListWidgetItem::setData(Qt::DisplayRole, text);
}

QVariant CompactTextItem::data(int role) const {
    if ((role == Qt::DisplayRole || role == Qt::EditRole) && m_text.held()) return m_text.text();
    return QListWidgetItem::data(role);
}

void CompactTextItem::setData(int role, const QVariant& value) {
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (!listWidget() && value.typeId() == QMetaType::QString && m_text.set(value.toString()))
            return;
        m_text.drop();
    }
    QListWidgetItem::setData(role, value);
}

QListWidgetItem* CompactTextItem::clone() const {
    return new CompactTextItem(*this);
}

void AppendCompactLines(QListWidget& list, const QStringList& lines) {
    for (const QString& line : lines) list.addItem(new CompactTextItem(line));
}
