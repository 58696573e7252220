#pragma once

#include <QWidget>

#include <vector>

#include "inventory/fleet_rows.h"

// Per product type, one bar of how many devices are on the expected version, behind it,
// offline or unconfigured, painted here (no chart library), in the palette's colours.
class FleetSummaryBars final : public QWidget {
    Q_OBJECT
public:
    explicit FleetSummaryBars(QWidget* parent = nullptr);

    // Split by site, each bar is named by its site and product type.
    void setSummary(std::vector<FleetTypeSummary> summary);
    // A bar's name as painted.
    static QString BarName(const FleetTypeSummary& summary);
    const std::vector<FleetTypeSummary>& summary() const { return m_summary; }

    // The four parts in the order painted, with their names.
    static QString PartName(int part);
    static constexpr int kPartCount = 4;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QColor partColour(int part) const;
    int lineHeight() const;
    int nameWidth() const;

    std::vector<FleetTypeSummary> m_summary;
};
