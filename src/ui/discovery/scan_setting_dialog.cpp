/*
 * Lets the user choose between a broadcast scan and a unicast scan over an address range and one
 * local interface, and stores the choice in the profile. The constructor builds the controls,
 * lists the interfaces and lays the stored section over the caller's settings. From then on
 * m_settings is the working copy: the layout methods keep its two mode flags opposed, and
 * confirming merges the fields into it through ScanSettingForm. Only an outcome without a refusal
 * is saved and accepted; the close box takes the same path, while Cancel rejects without saving.
 */
#include "ui/discovery/scan_setting_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "discovery/scan_settings_store.h"
#include "ui/widgets/accessible_label.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/widgets/menu_mnemonics.h"
#include "discovery/scan_setting_form.h"

// The order matters: the combo box must hold the addresses before loadSection() looks for the
// stored one, and the toggled signals are connected after the first state is set, so that setting
// it runs no handler. The interface list is asked for once, here; an empty InterfaceLister leaves
// the combo box without entries.
ScanSettingDialog::ScanSettingDialog(const ScanSettings& current, const std::string& appName,
                                     MessageBoxService& messages, QWidget* parent,
                                     InterfaceLister interfaces, ProfileFile file)
    : QDialog(parent), m_messages(messages), m_file(std::move(file)), m_settings(current) {
    buildControls();

    setWindowTitle(QString::fromStdString(appName));
    m_settings.LOCALIP_INTERFACE.clear();

    if (current.broadcast == 1) applyBroadcastLayout();

    if (interfaces) m_interfaces = interfaces();
    for (const std::string& address : m_interfaces)
        m_interfaceCombo->addItem(QString::fromStdString(address));
    // Adding the first item to an empty combo box selects it; this takes that back, so that an
    // interface counts as chosen only through the profile or the user.
    m_interfaceCombo->setCurrentIndex(-1);

    loadSection();

    // What the dialog shows once visible; nothing can happen in between, so it is done here.
    if (m_settings.broadcast == 1) {
        m_broadcastRadio->setChecked(true);
        applyBroadcastLayout();
    }
    if (m_settings.unicast == 1) {
        applyUnicastLayout();
        m_unicastRadio->setChecked(true);
    }

    // A change of mode toggles both buttons; acting only on the one switched on applies a single
    // layout per change.
    connect(m_broadcastRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on) applyBroadcastLayout();
    });
    connect(m_unicastRadio, &QRadioButton::toggled, this, [this](bool on) {
        if (on) applyUnicastLayout();
    });
}

void ScanSettingDialog::buildControls() {
    auto* group = new QGroupBox(tr("Scan Setting"), this);
    group->setObjectName(QStringLiteral("scanSettingGroup"));

    m_broadcastRadio = new QRadioButton(tr("BroadCast"), group);
    m_broadcastRadio->setObjectName(QStringLiteral("broadcastRadio"));
    m_unicastRadio = new QRadioButton(tr("Unicast"), group);
    m_unicastRadio->setObjectName(QStringLiteral("unicastRadio"));
    // A group of its own, so that neither button may be checked at first.
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->addButton(m_broadcastRadio);
    m_modeGroup->addButton(m_unicastRadio);

    auto* rangeLabel = new QLabel(tr("IP Range"), group);
    rangeLabel->setObjectName(QStringLiteral("ipRangeLabel"));
    auto* startLabel = new QLabel(tr("Start IP:"), group);
    startLabel->setObjectName(QStringLiteral("startIpLabel"));
    m_startEdit = new IpAddressEdit(group);
    m_startEdit->setObjectName(QStringLiteral("startIpEdit"));
    auto* endLabel = new QLabel(tr("End IP:"), group);
    endLabel->setObjectName(QStringLiteral("endIpLabel"));
    m_endEdit = new IpAddressEdit(group);
    m_endEdit->setObjectName(QStringLiteral("endIpEdit"));
    auto* interfaceLabel = new QLabel(tr("Scan Interface:"), group);
    interfaceLabel->setObjectName(QStringLiteral("interfaceLabel"));

    m_interfaceCombo = new QComboBox(group);
    m_interfaceCombo->setObjectName(QStringLiteral("interfaceCombo"));
    m_interfaceCombo->setEditable(true);
    // Enter must not add typed text as an entry: confirm() hands count() on as the number of
    // interfaces on offer.
    m_interfaceCombo->setInsertPolicy(QComboBox::NoInsert);
    m_interfaceCombo->setCompleter(nullptr);
    m_interfaceCombo->setMinimumContentsLength(15);
    // Only a list choice counts: typed text is put back to the chosen entry, before
    // the combo box could take text equal to an entry as that entry's choice.
    // The combo box holds the focus and hands its key and focus events to its edit field.
    m_interfaceCombo->installEventFilter(this);
    connect(m_interfaceCombo->lineEdit(), &QLineEdit::editingFinished, this,
            &ScanSettingDialog::restoreInterfaceText);

    LabelControl(startLabel, m_startEdit);
    LabelControl(endLabel, m_endEdit);
    LabelControl(interfaceLabel, m_interfaceCombo);

    auto* grid = new QGridLayout(group);
    auto* modes = new QHBoxLayout;
    modes->addWidget(m_broadcastRadio);
    modes->addSpacing(24);
    modes->addWidget(m_unicastRadio);
    modes->addStretch();
    grid->addLayout(modes, 0, 0, 1, 2);
    grid->addWidget(rangeLabel, 1, 0, 1, 2);
    grid->addWidget(startLabel, 2, 0);
    grid->addWidget(m_startEdit, 2, 1, Qt::AlignLeft);
    grid->addWidget(endLabel, 3, 0);
    grid->addWidget(m_endEdit, 3, 1, Qt::AlignLeft);
    grid->addWidget(interfaceLabel, 4, 0);
    grid->addWidget(m_interfaceCombo, 4, 1);
    grid->setColumnStretch(1, 1);

    m_confirmButton = new QPushButton(tr("Confirm"), this);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    m_confirmButton->setDefault(true);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_confirmButton, &QPushButton::clicked, this, [this] { confirm(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_confirmButton);
    buttons->addWidget(m_cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Alt plus the underlined letter presses a button; each caption keeps its words.
    AddMnemonics(findChildren<QAbstractButton*>());
}

// Disabled fields keep their text, so going back to unicast brings the same range and interface
// back. Both flags are written together, here and in applyUnicastLayout(), so that switching never
// leaves both at 1.
void ScanSettingDialog::applyBroadcastLayout() {
    m_startEdit->setEnabled(false);
    m_endEdit->setEnabled(false);
    m_interfaceCombo->setEnabled(false);
    m_settings.broadcast = 1;
    m_settings.unicast = 0;
}

void ScanSettingDialog::applyUnicastLayout() {
    m_startEdit->setEnabled(true);
    m_endEdit->setEnabled(true);
    m_interfaceCombo->setEnabled(true);
    m_settings.unicast = 1;
    m_settings.broadcast = 0;
}

// Only a flag of exactly 1 counts. With neither at 1 the mode given by the caller stands; with
// both at 1 unicast wins, being handled second, and the exclusive button group unchecks broadcast.
// The combo box is not enabled or disabled here: the layout call that follows in the constructor
// does that.
void ScanSettingDialog::loadSection() {
    const ScanSettingSection section = ScanSettingsStore(m_file).readSection();
    if (section.broadcast == 1) {
        m_broadcastRadio->setChecked(true);
        m_settings.broadcast = 1;
        m_settings.unicast = 0;
        m_startEdit->setEnabled(false);
        m_endEdit->setEnabled(false);
    }
    if (section.unicast == 1) {
        m_unicastRadio->setChecked(true);
        m_settings.unicast = 1;
        m_settings.broadcast = 0;
        m_startEdit->setEnabled(true);
        m_endEdit->setEnabled(true);
    }
    m_settings.StartIP = section.StartIP;
    m_settings.EndIP = section.EndIP;
    m_settings.LOCALIP_INTERFACE = section.LOCALIP_INTERFACE;
    // "error" (missing) leaves an entry as it is.
    m_startEdit->setAddressText(m_settings.StartIP);
    m_endEdit->setAddressText(m_settings.EndIP);
    // findText() gives -1 for an address that is not in the list, which leaves nothing chosen.
    m_interfaceCombo->setCurrentIndex(
        m_interfaceCombo->findText(QString::fromStdString(m_settings.LOCALIP_INTERFACE),
                                   Qt::MatchExactly | Qt::MatchCaseSensitive));
}

// Returns true once the settings are saved and the dialog is accepted. m_settings takes the
// outcome's settings even after a refusal, so the next attempt starts from those.
bool ScanSettingDialog::confirm() {
    ScanSettingForm::Input input;
    if (m_broadcastRadio->isChecked())
        input.choice = ScanModeChoice::Broadcast;
    else if (m_unicastRadio->isChecked())
        input.choice = ScanModeChoice::Unicast;
    input.start = m_startEdit->state();
    input.end = m_endEdit->state();
    input.interfaceEntries = m_interfaceCombo->count();
    // The choice is read by index, not from the edit field, so half-typed text does not get
    // through; at index -1 selectedInterface keeps its initial value.
    if (const int index = m_interfaceCombo->currentIndex(); index >= 0)
        input.selectedInterface = m_interfaceCombo->itemText(index).toStdString();

    const ScanSettingForm::Outcome outcome = ScanSettingForm::confirm(m_settings, input);
    m_settings = outcome.settings;
    if (outcome.refusal) {
        m_messages.show(*outcome.refusal);
        return false;
    }
    ScanSettingsStore(m_file).save(m_settings);
    accept();
    return true;
}

// Puts the field back to the entry at the current index, or to empty when nothing is chosen: with
// entry 2 chosen, typing over it brings back the text of entry 2. Equal text is left alone, which
// spares the cursor a jump.
void ScanSettingDialog::restoreInterfaceText() {
    const int index = m_interfaceCombo->currentIndex();
    const QString chosen = index >= 0 ? m_interfaceCombo->itemText(index) : QString();
    if (m_interfaceCombo->lineEdit()->text() != chosen) m_interfaceCombo->setEditText(chosen);
}

// Sees the combo box's events before the combo box does, so the text is already restored when it
// handles them. The events themselves are not consumed here but passed to the base class.
bool ScanSettingDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_interfaceCombo) {
        // A popup taking the focus, such as the field's context menu, does not end the editing, so
        // typed text stays.
        if (event->type() == QEvent::FocusOut &&
            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
            restoreInterfaceText();
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) restoreInterfaceText();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ScanSettingDialog::closeEvent(QCloseEvent* event) {
    // The close box confirms, with the same checks.
    if (confirm())
        event->accept();
    else
        event->ignore();
}
