#pragma once

#include <QDialog>

#include "app/message_box_service.h"
#include "app/profile_file.h"
#include "batch/batch_setting_form.h"
#include "batch/batch_settings.h"

class IpAddressEdit;
class QButtonGroup;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The Batch Upgrade Setting dialog: scan result or an address range, the range, and the
// four pacing values. Confirm (also Enter and the close box) checks the four texts, saves
// the section and ends confirmed; Cancel and Escape change nothing. The rules are
// BatchSettingForm's.
//
// Controls by object name: scanResultRadio, rangeRadio, startIpEdit, endIpEdit,
// pingCountEdit, timeoutEdit, maxDownloadEdit, intervalEdit, confirmButton, cancelButton
// (captions: startIpLabel, endIpLabel, parameterGroup, pingCountLabel, timeoutLabel,
// maxDownloadLabel, intervalLabel, their hints ...Hint, warningLabel).
class BatchUpgradeSettingDialog : public QDialog {
    Q_OBJECT

public:
    // file: the settings file the section is read from and saved to.
    BatchUpgradeSettingDialog(MessageBoxService& messages, QWidget* parent, ProfileFile file);

    // What the main window takes over once the dialog ended confirmed.
    const BatchSettings& values() const { return m_values; }

    // Confirm: on a refusal shows its message and returns false (the dialog stays open);
    // otherwise saves (or says why the range was not saved), accepts and returns true.
    bool confirm();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls();
    void setChoice(int choice);

    MessageBoxService& m_messages;
    ProfileFile m_file;
    BatchSettings m_values;
    int m_choice = BatchSettingForm::kScanResult;

    QRadioButton* m_scanResultRadio = nullptr;
    QRadioButton* m_rangeRadio = nullptr;
    QButtonGroup* m_choiceGroup = nullptr;
    IpAddressEdit* m_startEdit = nullptr;
    IpAddressEdit* m_endEdit = nullptr;
    QLineEdit* m_pingCountEdit = nullptr;
    QLineEdit* m_timeoutEdit = nullptr;
    QLineEdit* m_maxDownloadEdit = nullptr;
    QLineEdit* m_intervalEdit = nullptr;
    QPushButton* m_confirmButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
