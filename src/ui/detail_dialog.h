#pragma once

#include <QDialog>

#include "app/message_box_service.h"
#include "discovery/device_info.h"

class DeviceListCtrl;
class QPushButton;
class WebPageLauncher;

// One device's discovery reply as a Content/Value table of ten rows, with its web
// page (WebUI) and, in a later version, its single-device upgrade (the Upgrade
// button stays disabled until then). Close, Enter, Escape and the close box close it.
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

private:
    void openWebPage();

    DeviceInfo m_device;
    WebPageLauncher& m_launcher;
    MessageBoxService& m_messages;
    DeviceListCtrl* m_table = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_webUiButton = nullptr;
    QPushButton* m_upgradeButton = nullptr;
};
