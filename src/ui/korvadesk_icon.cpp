#include "ui/platform/korvadesk_icon.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

const QColor kSquareBlue(0x1f, 0x5f, 0xbf);
const QColor kSquareEdge(0x17, 0x48, 0x94);
// Not pure white, so that the symbol stays opaque where white is transparent.
const QColor kSymbol(0xf4, 0xf8, 0xff);

}  // namespace

QImage KorvadeskArtwork(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const qreal side = std::min(width, height) * 0.9;
    const QRectF square((width - side) / 2.0, (height - side) / 2.0, side, side);
    QPainterPath outline;
    outline.addRoundedRect(square, side * 0.2, side * 0.2);
    painter.fillPath(outline, kSquareBlue);
    painter.setPen(QPen(kSquareEdge, std::max<qreal>(1.0, side / 60.0)));
    painter.drawPath(outline);

    // Three arcs over a dot, opening upwards from the dot near the bottom.
    const QPointF source(square.center().x(), square.top() + side * 0.74);
    QPen arcPen(kSymbol, side * 0.075, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(arcPen);
    painter.setBrush(Qt::NoBrush);
    for (int ring = 1; ring <= 3; ++ring) {
        const qreal radius = side * 0.15 * ring;
        const QRectF box(source.x() - radius, source.y() - radius, 2 * radius, 2 * radius);
        painter.drawArc(box, 45 * 16, 90 * 16);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(kSymbol);
    painter.drawEllipse(source, side * 0.06, side * 0.06);
    painter.end();
    return image;
}

QImage KorvadeskTransparentArtwork(int width, int height) {
    QImage image = KorvadeskArtwork(width, height).convertToFormat(QImage::Format_ARGB32);
    const QRgb white = qRgb(255, 255, 255);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == white) line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return image;
}

QPixmap KorvadeskPicture(int width, int height) {
    return QPixmap::fromImage(KorvadeskTransparentArtwork(width, height));
}

QImage KorvadeskIconImage(int size) {
    return KorvadeskTransparentArtwork(size, size);
}

QIcon KorvadeskIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(KorvadeskIconImage(size)));
    return icon;
}
