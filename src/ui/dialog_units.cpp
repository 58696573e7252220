#include "ui/widgets/dialog_units.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The sample whose mean width is the font's average character width.
constexpr char kAverageSample[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr int kSampleLength = 52;
constexpr int kMarginUnits = 7;

}  // namespace

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    m_averageWidth = metrics.horizontalAdvance(QString::fromLatin1(kAverageSample)) / kSampleLength;
    m_height = static_cast<int>(std::ceil(metrics.height()));
}

int DialogUnits::x(int units) const {
    return static_cast<int>(std::lround(units * m_averageWidth / 4.0));
}

int DialogUnits::y(int units) const {
    return static_cast<int>(std::lround(units * m_height / 8.0));
}

QFont DialogFont(const QStringList& families, int pointSize) {
    const QStringList available = QFontDatabase::families();
    QFont font = QApplication::font();
    for (const QString& family : families) {
        if (available.contains(family, Qt::CaseInsensitive)) {
            font.setFamily(family);
            break;
        }
    }
    font.setPointSize(pointSize);
    return font;
}

void PlaceControl(QWidget* control, const DialogUnits& units, int left, int top, int width,
                  int height, bool growToHint) {
    QRect area = units.rect(left, top, width, height);
    if (growToHint) {
        const QSize hint = control->sizeHint();
        area.setWidth(std::max(area.width(), hint.width()));
        area.setHeight(std::max(area.height(), hint.height()));
    }
    control->setGeometry(area);
}

void FixDialogSize(QWidget* dialog, const DialogUnits& units, int width, int height) {
    QSize size = units.size(width, height);
    for (const QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) continue;
        size.setWidth(
            std::max(size.width(), child->geometry().right() + 1 + units.x(kMarginUnits)));
        size.setHeight(
            std::max(size.height(), child->geometry().bottom() + 1 + units.y(kMarginUnits)));
    }
    dialog->setFixedSize(size);
}
