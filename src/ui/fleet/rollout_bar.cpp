/*
 * Draws a rollout's counts as one framed bar of four coloured parts with a legend below. setCounts
 * stores the counts, rebuilds the tooltip and asks for a repaint; paintEvent then turns the stored
 * counts into widths. A part is known by its index, 0 to 3, and the functions that give its count,
 * name and colour must agree on that order.
 */
#include "ui/fleet/rollout_bar.h"

#include <QPainter>

#include "ui/upgrade/verdict_look.h"

namespace {

constexpr int kParts = 4;
constexpr int kBarHeight = 14;

std::size_t PartCount(const RolloutCounts& counts, int part) {
    switch (part) {
        case 0: return counts.upgraded;
        case 1: return counts.failed;
        case 2: return counts.awaited;
        default: return counts.notSent;
    }
}

}  // namespace

RolloutBar::RolloutBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("rolloutBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString RolloutBar::PartName(int part) {
    switch (part) {
        case 0: return tr("upgraded");
        case 1: return tr("failed");
        case 2: return tr("awaited");
        default: return tr("not sent");
    }
}

void RolloutBar::setCounts(const RolloutCounts& counts) {
    m_counts = counts;
    QStringList parts;
    for (int part = 0; part < kParts; ++part)
        parts << QStringLiteral("%1 %2").arg(PartCount(counts, part)).arg(PartName(part));
    setToolTip(parts.join(QStringLiteral(", ")));
    update();
}

// The height holds the bar, a gap of 4, one line of legend and 2 pixels to spare; the fixed
// vertical policy keeps the widget at it.
QSize RolloutBar::sizeHint() const {
    return {400, kBarHeight + fontMetrics().height() + 6};
}

QSize RolloutBar::minimumSizeHint() const {
    return {200, sizeHint().height()};
}

QColor RolloutBar::partColour(int part) const {
    switch (part) {
        case 0: return palette().color(QPalette::Highlight);
        case 1: return VerdictColour(VerdictLook::Error, palette());
        case 2: return palette().color(QPalette::Mid);
        default: return palette().color(QPalette::Dark);
    }
}

void RolloutBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const std::size_t total = m_counts.total();
    const QRect bar(0, 0, width() - 1, kBarHeight);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRect(bar);
    int x = 1;
    std::size_t before = 0;
    // With a total of 0 nothing is filled, which also keeps the division below from dividing by
    // zero.
    for (int part = 0; part < kParts && total > 0; ++part) {
        const std::size_t count = PartCount(m_counts, part);
        if (count == 0) continue;
        // Rounding a running sum leaves no gap at the end: at a widget width of 402 the inside is
        // 400 pixels, and counts of 1, 1, 2, 0 end at 101, 201 and 401.
        before += count;
        // Each part ends where its running share ends: the parts always fill the bar.
        const int end = 1 + int((before * std::size_t(bar.width() - 1)) / total);
        painter.fillRect(QRect(x, 1, end - x, kBarHeight - 1), partColour(part));
        x = end;
    }
    // The legend under the bar, with each part's count.
    const QColor text = palette().color(QPalette::WindowText);
    const int swatch = fontMetrics().height() - 4;
    const int y = kBarHeight + 4;
    int lx = 0;
    // Parts with a count of 0 are listed too, so the legend keeps its four entries.
    for (int part = 0; part < kParts; ++part) {
        painter.fillRect(QRect(lx, y + 2, swatch, swatch), partColour(part));
        lx += swatch + 4;
        const QString label =
            QStringLiteral("%1 %2").arg(PartCount(m_counts, part)).arg(PartName(part));
        painter.setPen(text);
        painter.drawText(QPoint(lx, y + fontMetrics().ascent()), label);
        lx += fontMetrics().horizontalAdvance(label) + 12;
    }
}
