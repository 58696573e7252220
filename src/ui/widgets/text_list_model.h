#pragma once

#include <QAbstractListModel>
#include <QStringList>

// A list of plain text lines for a list view, appended many at a time: one insert per
// batch, so a view with uniform row heights lays out only what it shows.
class TextListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit TextListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void appendLines(const QStringList& lines);
    void clear();
    const QStringList& lines() const { return m_lines; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QStringList m_lines;
};
