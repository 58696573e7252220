#pragma once

#include <QListWidgetItem>
#include <QString>
#include <QStringList>

#include <string>

class QListWidget;

// An item's text held small for lists of many thousands of items: UTF-8, short ones inside
// the item itself, instead of a role entry of its own.
class CompactText {
public:
    // False, and nothing held, for a text that UTF-8 does not carry unchanged.
    bool set(const QString& text);
    void drop();
    bool held() const { return m_held; }
    QString text() const {
        return QString::fromUtf8(m_utf8.data(), static_cast<qsizetype>(m_utf8.size()));
    }

private:
    std::string m_utf8;
    bool m_held = false;
};

// A line of a text list with a CompactText until it is in a list; a change after that
// takes the item's usual storage, which tells the view.
class CompactTextItem final : public QListWidgetItem {
public:
    static constexpr int kType = QListWidgetItem::UserType + 1;

    explicit CompactTextItem(const QString& text);

    QVariant data(int role) const override;
    void setData(int role, const QVariant& value) override;
    QListWidgetItem* clone() const override;

private:
    CompactTextItem(const CompactTextItem&) = default;

    CompactText m_text;
};

// Appends the lines at the end of the list, as QListWidget::addItems() does.
void AppendCompactLines(QListWidget& list, const QStringList& lines);
