/*
 * Paints a legend and under it one stacked bar per summary row, all on one scale set by the row
 * with the largest total. setSummary() replaces the rows and asks for a new layout and a repaint;
 * painting and tooltips then read the same rows. Part numbers 0 to 3 tie count, name and colour
 * together. The tooltip lookup repeats the row arithmetic of the painting, so a change to the
 * vertical layout has to be made in both.
 */
#include "ui/fleet/fleet_summary_bars.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "ui/upgrade/verdict_look.h"

namespace {

constexpr int kGap = 6;
constexpr int kMaxNameWidth = 200;

// Must number the parts as PartName() and partColour() do; part 3 is the default case in all
// three.
std::size_t PartCount(const FleetTypeSummary& summary, int part) {
    switch (part) {
        case 0: return summary.onExpected;
        case 1: return summary.behind;
        case 2: return summary.offline;
        default: return summary.unconfigured;
    }
}

QString TypeName(const FleetTypeSummary& summary) {
    return FleetSummaryBars::BarName(summary);
}

}  // namespace

FleetSummaryBars::FleetSummaryBars(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fleetSummaryBars"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString FleetSummaryBars::BarName(const FleetTypeSummary& summary) {
    const QString type = summary.productType.empty()
                             ? tr("(none)")
                             : QString::fromUtf8(summary.productType.data(),
                                                 static_cast<qsizetype>(summary.productType.size()));
    if (summary.site.empty()) return type;
    // Both arguments go in at once, so a site name that holds %2 is not taken for a placeholder.
    return tr("%1: %2")
        .arg(QString::fromUtf8(summary.site.data(), static_cast<qsizetype>(summary.site.size())),
             type);
}

QString FleetSummaryBars::PartName(int part) {
    switch (part) {
        case 0: return tr("on the expected version");
        case 1: return tr("behind");
        case 2: return tr("offline");
        default: return tr("unconfigured");
    }
}

// The height depends on the number of rows, so the layout has to be told as well as the painting.
void FleetSummaryBars::setSummary(std::vector<FleetTypeSummary> summary) {
    m_summary = std::move(summary);
    updateGeometry();
    update();
}

// The 4 extra pixels leave 2 above and 2 below each swatch and bar, which are drawn at offset 2
// with a height of line - 4.
int FleetSummaryBars::lineHeight() const {
    return fontMetrics().height() + 4;
}

int FleetSummaryBars::nameWidth() const {
    int width = 0;
    for (const FleetTypeSummary& summary : m_summary)
        width = std::max(width, fontMetrics().horizontalAdvance(TypeName(summary)));
    return std::min(width, kMaxNameWidth);
}

// With a line of 20 pixels and 3 rows the height is 20 * 4 + 6 = 86.
QSize FleetSummaryBars::sizeHint() const {
    // One line per product type and one for the legend.
    return {400, lineHeight() * int(m_summary.size() + 1) + kGap};
}

QSize FleetSummaryBars::minimumSizeHint() const {
    return {200, sizeHint().height()};
}

QColor FleetSummaryBars::partColour(int part) const {
    switch (part) {
        case 0: return palette().color(QPalette::Highlight);
        case 1: return VerdictColour(VerdictLook::Warning, palette());
        case 2: return VerdictColour(VerdictLook::Error, palette());
        default: return palette().color(QPalette::Mid);
    }
}

void FleetSummaryBars::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int line = lineHeight();
    const int names = nameWidth();
    const QColor text = palette().color(QPalette::WindowText);

    // The legend: a swatch and the name of each part.
    int x = 0;
    for (int part = 0; part < kPartCount; ++part) {
        const QRect swatch(x, 2, line - 4, line - 4);
        painter.fillRect(swatch, partColour(part));
        painter.setPen(text);
        painter.drawRect(swatch.adjusted(0, 0, -1, -1));
        x += line;
        const QString name = PartName(part);
        painter.drawText(QRect(x, 0, width() - x, line), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += fontMetrics().horizontalAdvance(name) + 2 * kGap;
    }

    // Starts at 1 so that the division below never meets a zero, even when every total is 0.
    std::size_t largest = 1;
    for (const FleetTypeSummary& summary : m_summary) largest = std::max(largest, summary.total());
    const int barLeft = names + kGap;
    const int countWidth = fontMetrics().horizontalAdvance(QStringLiteral("00000")) + kGap;
    const int barRoom = std::max(1, width() - barLeft - countWidth);
    int y = line + kGap;
    for (const FleetTypeSummary& summary : m_summary) {
        painter.setPen(text);
        painter.drawText(QRect(0, y, names, line), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(TypeName(summary), Qt::ElideRight, names));
        // Each bar as long as its product type's share of the largest one.
        double left = barLeft;
        for (int part = 0; part < kPartCount; ++part) {
            // Kept as a fraction so that rounding does not add up along the bar. With 300 pixels
            // of room and a largest total of 60, a part of 10 devices is 50 pixels long.
            const double length = double(PartCount(summary, part)) * barRoom / double(largest);
            if (length <= 0) continue;
            painter.fillRect(QRectF(left, y + 2, length, line - 4), partColour(part));
            left += length;
        }
        painter.drawText(QRect(int(left) + kGap, y, countWidth, line),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(summary.total()));
        y += line;
    }
}

bool FleetSummaryBars::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Undoes the paint offsets: with a line of 20 and a gap of 6, y = 50 gives 24 / 20 = 1,
        // the second bar. The division truncates toward zero, so y = 10, in the legend, would give
        // row 0 as well; the test on y below keeps it out.
        const int row = (help->pos().y() - lineHeight() - kGap) / lineHeight();
        if (help->pos().y() >= lineHeight() + kGap && row >= 0 && row < int(m_summary.size())) {
            const FleetTypeSummary& summary = m_summary[std::size_t(row)];
            QStringList lines{TypeName(summary)};
            for (int part = 0; part < kPartCount; ++part)
                lines << QStringLiteral("%1: %2").arg(PartName(part)).arg(PartCount(summary, part));
            QToolTip::showText(help->globalPos(), lines.join('\n'), this);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}
