#include "ui/upgrade/software_version_dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/address.h"
#include "app/profile_edit.h"
#include "ui/widgets/accessible_label.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/widgets/menu_mnemonics.h"
#include "upgrade/product_type_input.h"
#include "upgrade/product_type_table.h"

namespace {

constexpr char kNoProductType[] = QT_TRANSLATE_NOOP("SoftwareVersionDialog", "No Product Type.");
constexpr char kAbortQuestion[] =
    QT_TRANSLATE_NOOP("SoftwareVersionDialog", "Do you abort this Product Config.");
constexpr int kFontPoints = 10;

QLabel* AddLabel(QWidget* parent, const DialogUnits& units, const char* text, int left, int top,
                 int width, int height, bool wrap = false) {
    auto* label = new QLabel(QCoreApplication::translate("SoftwareVersionDialog", text), parent);
    label->setWordWrap(wrap);
    PlaceControl(label, units, left, top, width, height, !wrap);
    return label;
}

QLineEdit* AddEdit(QWidget* parent, const DialogUnits& units, const char* name, int maxLength,
                   int top) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaxLength(maxLength);
    PlaceControl(edit, units, 84, top, 100, 12);
    return edit;
}

}  // namespace

SoftwareVersionDialog::SoftwareVersionDialog(const std::string& initialProductType,
                                             const std::string& appName,
                                             MessageBoxService& messages, QWidget* parent,
                                             ProfileFile file, AfterSave afterSave)
    : QDialog(parent),
      m_messages(messages),
      m_file(std::move(file)),
      m_afterSave(std::move(afterSave)) {
    buildControls(appName);

    for (const std::string& name : ProductTypeTable(m_file).readIndex())
        m_productTypeCombo->addItem(QString::fromStdString(name));
    m_productTypeCombo->setCurrentIndex(-1);
    m_productTypeCombo->setEditText(QString());
    if (!initialProductType.empty()) {
        m_productTypeCombo->setCurrentIndex(m_productTypeCombo->findText(
            QString::fromStdString(initialProductType), Qt::MatchExactly | Qt::MatchCaseSensitive));
        loadValues(initialProductType);
    }

    connect(m_productTypeCombo, &QComboBox::activated, this, [this](int index) {
        m_typed = false;
        loadValues(m_productTypeCombo->itemText(index).toStdString());
    });
    connect(m_productTypeCombo->lineEdit(), &QLineEdit::textEdited, this,
            [this] { m_typed = true; });
    connect(m_confirmButton, &QPushButton::clicked, this, [this] { confirm(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void SoftwareVersionDialog::buildControls(const std::string& appName) {
    setWindowTitle(QString::fromStdString(appName));
    setFont(DialogFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                        QStringLiteral("Tinos"), QStringLiteral("DejaVu Serif")},
                       kFontPoints));
    const DialogUnits units(font());

    // Frames first, so that the controls placed over them stay on top.
    auto* versionFrame = new QGroupBox(this);
    PlaceControl(versionFrame, units, 7, 10, 193, 70, false);
    auto* serverFrame = new QGroupBox(this);
    PlaceControl(serverFrame, units, 7, 92, 193, 109, false);

    AddLabel(this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "Software Version Setting"), 9,
             0, 85, 11);
    QLabel* productTypeLabel = AddLabel(
        this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "Product Type:"), 28, 21, 45, 11);
    m_productTypeCombo = new QComboBox(this);
    m_productTypeCombo->setObjectName(QStringLiteral("productTypeCombo"));
    m_productTypeCombo->setEditable(true);
    // Not sorted, and typed text is never added as an entry.
    m_productTypeCombo->setInsertPolicy(QComboBox::NoInsert);
    m_productTypeCombo->setCompleter(nullptr);
    PlaceControl(m_productTypeCombo, units, 84, 19, 100, 12);

    LabelControl(productTypeLabel, m_productTypeCombo);

    QLabel* swVersionLabel =
        AddLabel(this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "Software Version:"), 18,
                 39, 55, 13);
    m_swVersionEdit = AddEdit(this, units, "swVersionEdit", static_cast<int>(kMaxSwVerLength), 38);
    LabelControl(swVersionLabel, m_swVersionEdit);
    AddLabel(this, units,
             QT_TRANSLATE_NOOP("SoftwareVersionDialog",
                               "Warning: Device may not upgrade successfully only if you input "
                               "the correct Product Type and Software Version!"),
             14, 56, 179, 20, true);

    AddLabel(this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "FTP Server Setting"), 9, 84,
             71, 11);
    QLabel* serverIpLabel = AddLabel(
        this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "FTP Server IP:"), 27, 100, 48, 14);
    m_serverIpEdit = new IpAddressEdit(this);
    m_serverIpEdit->setObjectName(QStringLiteral("serverIpEdit"));
    PlaceControl(m_serverIpEdit, units, 84, 101, 100, 12);
    LabelControl(serverIpLabel, m_serverIpEdit);
    QLabel* userNameLabel = AddLabel(
        this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "User name:"), 37, 122, 36, 12);
    m_userNameEdit =
        AddEdit(this, units, "userNameEdit", static_cast<int>(kMaxUserNameLength), 120);
    LabelControl(userNameLabel, m_userNameEdit);
    QLabel* passwordLabel = AddLabel(
        this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "Password:"), 39, 140, 34, 12);
    m_passwordEdit =
        AddEdit(this, units, "passwordEdit", static_cast<int>(kMaxPassWordLength), 138);
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    LabelControl(passwordLabel, m_passwordEdit);
    QLabel* fileNameLabel =
        AddLabel(this, units, QT_TRANSLATE_NOOP("SoftwareVersionDialog", "Upgrade File Name:"), 11,
                 158, 62, 12);
    m_fileNameEdit =
        AddEdit(this, units, "fileNameEdit", static_cast<int>(kMaxFileNameLength), 156);
    LabelControl(fileNameLabel, m_fileNameEdit);
    AddLabel(this, units,
             QT_TRANSLATE_NOOP("SoftwareVersionDialog",
                               "Warning: Device may not upgrade successfully only if you input "
                               "the correct Upgrade File Name!"),
             12, 177, 183, 20, true);

    m_confirmButton = new QPushButton(tr("Confirm"), this);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    m_confirmButton->setDefault(true);
    PlaceControl(m_confirmButton, units, 102, 204, 43, 13);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    PlaceControl(m_cancelButton, units, 156, 204, 43, 13);

    setTabOrder(m_productTypeCombo, m_swVersionEdit);
    setTabOrder(m_swVersionEdit, m_serverIpEdit);
    setTabOrder(m_serverIpEdit, m_userNameEdit);
    setTabOrder(m_userNameEdit, m_passwordEdit);
    setTabOrder(m_passwordEdit, m_fileNameEdit);
    setTabOrder(m_fileNameEdit, m_confirmButton);
    setTabOrder(m_confirmButton, m_cancelButton);
    FixDialogSize(this, units, 207, 224);
    // Alt plus the underlined letter presses a button; each caption keeps its words.
    AddMnemonics(findChildren<QAbstractButton*>());
}

void SoftwareVersionDialog::loadValues(const std::string& name) {
    if (name.empty()) {
        m_messages.show(tr(kNoProductType).toStdString());
        return;
    }
    // Every value from one save.
    const ProfileFile view = m_file.snapshot();
    const ProductTypeEntry entry = ProductTypeTable(view).readEntry(name, kProductTypeRoom);
    const std::string fileName =
        view.readString(name, "FileName", kMissingValue, kUpgradeConfigRoom);
    const int match = m_productTypeCombo->findText(QString::fromStdString(entry.P_Type),
                                                   Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (match >= 0) m_productTypeCombo->setCurrentIndex(match);
    m_swVersionEdit->setText(QString::fromStdString(entry.SwVer));
    m_userNameEdit->setText(QString::fromStdString(entry.UserName));
    m_passwordEdit->setText(QString::fromStdString(entry.PassWord));
    m_fileNameEdit->setText(QString::fromStdString(fileName));
    // "error" (missing) and text that does not parse both show as 255.255.255.255.
    m_serverIpEdit->setAddress(AddressToNumber(entry.ServerIP));
}

bool SoftwareVersionDialog::confirm() {
    const int index = m_productTypeCombo->currentIndex();
    const QString boxText = m_typed || index < 0 ? m_productTypeCombo->currentText()
                                                 : m_productTypeCombo->itemText(index);
    const std::string name = boxText.toStdString();
    if (name.empty()) {
        if (m_messages.show(tr(kAbortQuestion).toStdString(), std::string(),
                            MessageButtons::OkCancel) == MessageAnswer::Ok) {
            reject();
            return true;
        }
        return false;
    }
    // Refused rather than cut or written where it would break the file.
    if (const auto refusal = ProductTypeNameRefusal(name)) {
        m_messages.show(*refusal);
        return false;
    }

    // A pasted line break or tab would be dropped by the settings file, leaving the section
    // without that key; the limits count bytes, as the reads' room does.
    const std::string version = m_swVersionEdit->text().toStdString();
    const std::string user = m_userNameEdit->text().toStdString();
    const std::string password = m_passwordEdit->text().toStdString();
    const std::string fileName = m_fileNameEdit->text().toStdString();
    const struct {
        const char* field;
        const std::string& value;
        std::size_t limit;
    } values[] = {{"Software Version", version, kMaxSwVerLength},
                  {"User name", user, kMaxUserNameLength},
                  {"Password", password, kMaxPassWordLength},
                  {"Upgrade File Name", fileName, kMaxFileNameLength}};
    for (const auto& value : values)
        if (const auto refusal = ProductTypeValueRefusal(value.field, value.value, value.limit)) {
            m_messages.show(*refusal);
            return false;
        }

    const Octets server = m_serverIpEdit->state().octets();
    m_productTypeName = name;
    m_softwareVersion = version;
    m_upgradeFileName = fileName;
    {
        // The entry and the caller's index as one save of the file, or none at all (an
        // entry that could not be written leaves the index as it was too).
        ProfileEdit edit(m_file);
        ProductTypeTable table(m_file);
        const bool written = table.writeEntry(
            name, m_softwareVersion, OctetsToAddress(server[0], server[1], server[2], server[3]),
            user, password, m_upgradeFileName);
        if (m_afterSave) m_afterSave(*this);
        if (written) edit.commit();
    }
    accept();
    return true;
}

void SoftwareVersionDialog::closeEvent(QCloseEvent* event) {
    // The close box saves like Confirm.
    if (confirm())
        event->accept();
    else
        event->ignore();
}
