#pragma once

#include <QDialog>

#include <functional>
#include <string>

#include "app/message_box_service.h"
#include "app/profile_file.h"

class IpAddressEdit;
class QComboBox;
class QLineEdit;
class QPushButton;

// The Software Version Setting dialog: one product type's software version, FTP server
// address, account and firmware file name. Confirm (also Enter and the close box) writes
// that product type's section and ends confirmed; Cancel and Escape write nothing.
//
// The password field is masked; it shows the clear text of the stored protected form,
// and Confirm stores it protected again. It is never written anywhere else.
//
// Controls by object name: productTypeCombo, swVersionEdit, serverIpEdit, userNameEdit,
// passwordEdit, fileNameEdit, confirmButton, cancelButton.
class SoftwareVersionDialog : public QDialog {
    Q_OBJECT

public:
    // Runs inside the settings lock right after the entry was written (the caller's index).
    using AfterSave = std::function<void(const SoftwareVersionDialog&)>;

    // initialProductType: empty for Add, the row's name for Edit.
    SoftwareVersionDialog(const std::string& initialProductType, const std::string& appName,
                          MessageBoxService& messages, QWidget* parent, ProfileFile file,
                          AfterSave afterSave = nullptr);

    // After Confirm: what was saved.
    const std::string& productTypeName() const { return m_productTypeName; }
    const std::string& softwareVersion() const { return m_softwareVersion; }
    const std::string& upgradeFileName() const { return m_upgradeFileName; }

    // Confirm: returns true when the dialog ended (saved, or abandoned at the empty-name
    // question); false when it stays open.
    bool confirm();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildControls(const std::string& appName);
    void loadValues(const std::string& name);

    MessageBoxService& m_messages;
    ProfileFile m_file;
    AfterSave m_afterSave;
    // The operator typed in the box since the last choice: the typed text is the name.
    bool m_typed = false;
    std::string m_productTypeName;
    std::string m_softwareVersion;
    std::string m_upgradeFileName;

    QComboBox* m_productTypeCombo = nullptr;
    QLineEdit* m_swVersionEdit = nullptr;
    IpAddressEdit* m_serverIpEdit = nullptr;
    QLineEdit* m_userNameEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QLineEdit* m_fileNameEdit = nullptr;
    QPushButton* m_confirmButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
