#include "ui/main_window/detail_dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QPushButton>

#include <string>

#include "discovery/device_info.h"
#include "discovery/up_time.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/device_text.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/platform/web_page_launcher.h"

namespace {

constexpr int kContentWidth = 170;
constexpr int kValueWidth = 156;
constexpr int kMacAddressRow = 6;
constexpr int kIpAddressRow = 7;
constexpr int kFontPoints = 10;

}  // namespace

DetailDialog::DetailDialog(const DeviceInfo& device, WebPageLauncher& launcher,
                           MessageBoxService& messages, QWidget* parent)
    : QDialog(parent), m_device(device), m_launcher(launcher), m_messages(messages) {
    setFont(DialogFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                        QStringLiteral("Tinos"), QStringLiteral("DejaVu Serif")},
                       kFontPoints));
    const DialogUnits units(font());

    // Created in tab order.
    m_closeButton = new QPushButton(tr("Close"), this);
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_closeButton->setDefault(true);
    m_table = new DeviceListCtrl(this);
    m_table->setObjectName(QStringLiteral("detailTable"));
    m_webUiButton = new QPushButton(tr("WebUI"), this);
    m_webUiButton->setObjectName(QStringLiteral("webUiButton"));
    m_upgradeButton = new QPushButton(tr("Upgrade"), this);
    m_upgradeButton->setObjectName(QStringLiteral("upgradeButton"));
    m_upgradeButton->setEnabled(false);
    // Alt plus the underlined letter presses a button; each caption keeps its words.
    AddMnemonics(findChildren<QAbstractButton*>());

    PlaceControl(m_closeButton, units, 205, 137, 50, 14);
    PlaceControl(m_table, units, 7, 2, 188, 147, false);
    PlaceControl(m_webUiButton, units, 205, 3, 50, 14);
    PlaceControl(m_upgradeButton, units, 205, 29, 50, 14);
    FixDialogSize(this, units, 262, 158);

    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_webUiButton, &QPushButton::clicked, this, &DetailDialog::openWebPage);
    connect(m_upgradeButton, &QPushButton::clicked, this, &DetailDialog::upgrade);

    m_table->addColumn(tr("Content"), kContentWidth);
    m_table->addColumn(tr("Value"), kValueWidth);
    // Ctrl+C copies the selected row's value.
    m_table->setCopyColumns({1});
    const QString rows[kRowCount][2] = {
        {tr("Device Model"), DeviceText(m_device.model)},
        {tr("Device Description"), DeviceText(m_device.description)},
        {tr("Device ProductType"), DeviceText(m_device.product_type)},
        {tr("SW Version"), DeviceText(m_device.sw_version)},
        {tr("HW Version"), DeviceText(m_device.hw_version)},
        {tr("SerialNumber"), DeviceText(m_device.serial_number)},
        {tr("MAC Address"), DeviceText(m_device.mac_address)},
        {tr("IP Address"), DeviceText(m_device.ip_address)},
        {tr("Network Mode"), DeviceText(m_device.network_mode)},
        {tr("UP Time"), QString::fromStdString(FormatUpTime(FieldText(m_device.up_time)))},
    };
    for (const auto& row : rows) m_table->appendRow({row[0], row[1]});

    setWindowTitle(tr("Detail [%1]").arg(m_table->cellText(kIpAddressRow, 1)));
    m_closeButton->setFocus();
}

void DetailDialog::openWebPage() {
    const QString ipAddress = DeviceText(m_device.ip_address);
    if (ipAddress.isEmpty()) {
        m_messages.show(tr("IP Address may be Empty").toStdString(), " ");
        return;
    }
    m_launcher.launch(ipAddress.toStdString());
}

void DetailDialog::enableUpgrade(const DeviceTable& table,
                                 std::shared_ptr<MessageBoxService> messageBoxes,
                                 SingleUpgradeSeamFactory seams) {
    m_deviceTable = &table;
    m_upgradeCommand = std::make_unique<SingleUpgradeCommand>(this, std::move(messageBoxes));
    m_upgradeCommand->setSeamFactory(std::move(seams));
    m_upgradeButton->setEnabled(true);
}

void DetailDialog::upgrade() {
    if (!m_upgradeCommand || m_upgradeCommand->running()) return;
    m_upgradeResult = 0;
    const std::string key = m_table->cellText(kMacAddressRow, 1).toStdString();
    m_upgradeCommand->start(
        *m_deviceTable, {UpgradeEntryPoint::DetailDialog, key, kDetailDialogPingCount}, {},
        [this](const SingleUpgradeOutcome& outcome) { m_upgradeResult = outcome.successFlag(); });
}

// While an upgrade runs the dialog stays: its run reports into it.
void DetailDialog::closeEvent(QCloseEvent* event) {
    if (upgradeRunning()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void DetailDialog::reject() {
    if (!upgradeRunning()) QDialog::reject();
}
