#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "app/message_box_service.h"
#include "app/profile_file.h"
#include "discovery/scan_settings.h"
#include "ui/discovery/interface_lister.h"

class IpAddressEdit;
class QButtonGroup;
class QComboBox;
class QPushButton;
class QRadioButton;

// The Scan Setting dialog: broadcast or unicast, the unicast range and the scan
// interface. Confirm (also the close box) checks the entries, saves the
// "Scan Setting" section and accepts; Cancel and Escape change nothing.
//
// Controls by object name: broadcastRadio, unicastRadio, startIpEdit, endIpEdit,
// interfaceCombo, confirmButton, cancelButton (captions: scanSettingGroup,
// ipRangeLabel, startIpLabel, endIpLabel, interfaceLabel).
class ScanSettingDialog : public QDialog {
    Q_OBJECT

public:
    using InterfaceLister = ::InterfaceLister;

    // current: the main window's scan settings (its two mode flags count); interfaces
    // lists the host's addresses, file is the run's settings file.
    ScanSettingDialog(const ScanSettings& current, const std::string& appName,
                      MessageBoxService& messages, QWidget* parent, InterfaceLister interfaces,
                      ProfileFile file);

    // The confirmed settings (valid after the dialog was accepted): both flags, the
    // range texts and the scan interface, as saved.
    ScanSettings scanSettings() const { return m_settings; }

    // Runs the confirmation: on a refusal shows its message and returns false (the
    // dialog stays open); otherwise saves, accepts and returns true.
    bool confirm();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void applyBroadcastLayout();
    void applyUnicastLayout();
    void loadSection();
    void restoreInterfaceText();

    MessageBoxService& m_messages;
    ProfileFile m_file;
    ScanSettings m_settings;
    std::vector<std::string> m_interfaces;

    QRadioButton* m_broadcastRadio = nullptr;
    QRadioButton* m_unicastRadio = nullptr;
    QButtonGroup* m_modeGroup = nullptr;
    IpAddressEdit* m_startEdit = nullptr;
    IpAddressEdit* m_endEdit = nullptr;
    QComboBox* m_interfaceCombo = nullptr;
    QPushButton* m_confirmButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
