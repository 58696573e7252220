#pragma once

#include <QDialog>

#include <memory>

#include "app/message_box_service.h"
#include "discovery/device_info.h"
#include "ui/upgrade/single_upgrade_command.h"

class DeviceListCtrl;
class DeviceTable;
class QPushButton;
class WebPageLauncher;

// One device's discovery reply as a Content/Value table of ten rows, with its web
// page (WebUI) and its single-device upgrade (Upgrade; disabled until enableUpgrade()).
// Close, Enter, Escape and the close box close it, except while an upgrade runs.
//
// Controls by object name: closeButton, detailTable, webUiButton, upgradeButton.
class DetailDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kRowCount = 10;

    // device is copied; launcher and messages must outlive the dialog.
    DetailDialog(const DeviceInfo& device, WebPageLauncher& launcher, MessageBoxService& messages,
                 QWidget* parent = nullptr);

    const DeviceInfo& device() const { return m_device; }

    // Enables Upgrade: the device of the "MAC Address" row is looked up in table (which must
    // outlive the dialog), the run's boxes go to messageBoxes.
    void enableUpgrade(const DeviceTable& table, std::shared_ptr<MessageBoxService> messageBoxes,
                       SingleUpgradeSeamFactory seams = SingleUpgradeCommand::RealSeams());
    // The Upgrade button's run; the dialog stays open afterwards.
    void upgrade();
    // 1 when the last Upgrade delivered the configuration, else 0.
    int upgradeResult() const { return m_upgradeResult; }
    bool upgradeRunning() const { return m_upgradeCommand && m_upgradeCommand->running(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void openWebPage();

    DeviceInfo m_device;
    WebPageLauncher& m_launcher;
    MessageBoxService& m_messages;
    DeviceListCtrl* m_table = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_webUiButton = nullptr;
    QPushButton* m_upgradeButton = nullptr;
    const DeviceTable* m_deviceTable = nullptr;
    std::unique_ptr<SingleUpgradeCommand> m_upgradeCommand;
    int m_upgradeResult = 0;
};
