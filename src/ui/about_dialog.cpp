#include "ui/main_window/about_dialog.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

#include "ui/main_window/build_stamp.h"
#include "ui/widgets/dialog_units.h"
#include "ui/platform/korvadesk_icon.h"

#ifndef KORVADESK_VERSION
#error "KORVADESK_VERSION comes from the build"
#endif

namespace {

constexpr int kFontPoints = 9;
constexpr int kPictureWidth = 120;
constexpr int kPictureHeight = 123;

QLabel* MakeLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Plain labels: the dialog sees their clicks, as it would without them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

QString AboutDialog::versionText() {
    return tr("Version %1").arg(QStringLiteral(KORVADESK_VERSION));
}

QString AboutDialog::buildText() {
    return tr("Build time: %1").arg(QString::fromStdString(BuildStamp()));
}

AboutDialog::AboutDialog(const QString& appName, QWidget* parent)
    : QDialog(parent), m_picture(KorvadeskPicture(kPictureWidth, kPictureHeight)) {
    // SimSun first, then the CJK serif faces that stand in for it on Linux.
    setFont(DialogFont(
        {QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("Noto Serif CJK SC"),
         QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Sans CJK SC")},
        kFontPoints));
    const DialogUnits units(font());

    m_productLabel = MakeLabel(appName, "productLabel", this);
    m_versionLabel = MakeLabel(versionText(), "versionLabel", this);
    m_okButton = new QPushButton(tr("OK"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    m_buildLabel = MakeLabel(buildText(), "buildLabel", this);
    connect(m_okButton, &QPushButton::clicked, this, &QDialog::accept);

    PlaceControl(m_productLabel, units, 175, 13, 49, 8);
    PlaceControl(m_versionLabel, units, 175, 31, 58, 8);
    PlaceControl(m_okButton, units, 175, 66, 60, 14);
    PlaceControl(m_buildLabel, units, 7, 69, 162, 9);
    FixDialogSize(this, units, 252, 87);

    m_buildLineShown = false;
    setWindowTitle(appName);
    m_buildLabel->hide();
    m_okButton->setFocus();
}

void AboutDialog::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter painter(this);
    painter.drawPixmap(kPictureLeft, kPictureTop, m_picture);
}

void AboutDialog::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        m_versionLabel->geometry().contains(event->position().toPoint())) {
        m_buildLineShown = !m_buildLineShown;
        m_buildLabel->setVisible(m_buildLineShown);
    }
    QDialog::mouseDoubleClickEvent(event);
}
