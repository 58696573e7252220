// Renders the application icon's PNG sizes from the About box artwork, at build time:
// korvadesk-icon-render OUTDIR writes OUTDIR/NxN/apps/org.korvadesk.Korvadesk.png.

#include <QDir>
#include <QImage>

#include <cstdio>

namespace {
// The hicolor theme's sizes that desktops look for.
constexpr int kThemeSizes[] = {16, 32, 48, 64, 128, 256};
}  // namespace

#include "ui/platform/korvadesk_icon.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 64;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int size : kThemeSizes) {
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        if (!QDir().mkpath(folder)) return 1;
        const QImage icon = KorvadeskIconImage(size);
        if (!icon.save(folder + QStringLiteral("/org.korvadesk.Korvadesk.png"), "PNG")) return 1;
    }
    return 0;
}
