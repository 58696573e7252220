#pragma once

#include <QWidget>

#include "verify/rollout.h"

// A rollout's targets as one bar: upgraded, failed, awaited and (once the run is over) not
// sent, each part as wide as its share, in the palette's colours (the failed part in the
// error colour that reads on the palette's base).
class RolloutBar final : public QWidget {
    Q_OBJECT
public:
    explicit RolloutBar(QWidget* parent = nullptr);

    void setCounts(const RolloutCounts& counts);
    const RolloutCounts& counts() const { return m_counts; }
    // "upgraded", "failed", "awaited", "not sent" (translated).
    static QString PartName(int part);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor partColour(int part) const;

    RolloutCounts m_counts;
};
