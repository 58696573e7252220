/*
 * Picks the colour and icon of a verdict cell. ShowVerdictLook takes palette and style from the
 * item's tree and asks VerdictColour for a colour, which tries one lightness after another until
 * ContrastRatio against the list background is high enough. Nothing is kept between calls, so a
 * cell follows a new palette only when it is set again.
 */
#include "ui/upgrade/verdict_look.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMinimumContrast = 4.5;
// Hues of the usual warning and error colours (degrees), fully saturated.
constexpr int kWarningHue = 35;
constexpr int kErrorHue = 0;
constexpr int kSaturation = 255;

double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
    return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) +
           0.0722 * Linear(colour.blueF());
}

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor VerdictColour(VerdictLook look, const QPalette& palette) {
    if (look == VerdictLook::Plain) return palette.color(QPalette::Text);
    const QColor base = palette.color(QPalette::Base);
    const int hue = look == VerdictLook::Warning ? kWarningHue : kErrorHue;
    // Darker on a light base, lighter on a dark one, from the middle outwards.
    const bool lightBase = Luminance(base) > 0.18;
    QColor best = palette.color(QPalette::Text);
    // Lightness runs from 128 down to 28 on a light base, or up to 228 on a dark one, so the first
    // hit is the smallest shift that reads. Red at 128 on white reaches only about 4.0 and is
    // darkened further.
    for (int step = 0; step <= 50; ++step) {
        const int lightness = lightBase ? 128 - step * 2 : 128 + step * 2;
        const QColor candidate = QColor::fromHsl(hue, kSaturation, std::clamp(lightness, 0, 255));
        if (ContrastRatio(candidate, base) >= kMinimumContrast) return candidate;
    }
    // No step reached the ratio, as can happen on a mid-tone base: the text colour stands in.
    return best;
}

void ShowVerdictLook(QTreeWidgetItem& item, int column, VerdictLook look) {
    if (look == VerdictLook::Plain) {
        // Empty values remove the roles, so the cell falls back to the view's own text colour.
        item.setData(column, Qt::ForegroundRole, QVariant());
        item.setData(column, Qt::DecorationRole, QVariant());
        return;
    }
    QTreeWidget* tree = item.treeWidget();
    const QPalette palette = tree ? tree->palette() : QApplication::palette();
    QStyle* style = tree ? tree->style() : QApplication::style();
    item.setForeground(column, VerdictColour(look, palette));
    item.setIcon(column, style->standardIcon(look == VerdictLook::Warning
                                                 ? QStyle::SP_MessageBoxWarning
                                                 : QStyle::SP_MessageBoxCritical));
}
