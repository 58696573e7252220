#include "ui/batch/batch_upgrade_setting_dialog.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/widgets/accessible_label.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/widgets/menu_mnemonics.h"

namespace {

constexpr int kWidthDlu = 215;
constexpr int kHeightDlu = 204;
constexpr int kFontPoints = 10;

QLabel* MakeLabel(const char* text, const char* name, QWidget* parent) {
    auto* label =
        new QLabel(QCoreApplication::translate("BatchUpgradeSettingDialog", text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

QLineEdit* MakeEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

}  // namespace

BatchUpgradeSettingDialog::BatchUpgradeSettingDialog(MessageBoxService& messages, QWidget* parent,
                                                     ProfileFile file)
    : QDialog(parent), m_messages(messages), m_file(std::move(file)) {
    setWindowTitle(tr("Batch Upgrade Setting"));
    setFont(DialogFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                        QStringLiteral("Tinos"), QStringLiteral("DejaVu Serif")},
                       kFontPoints));
    buildControls();

    const BatchSettingForm::Input input = BatchSettingForm::load(m_file);
    m_startEdit->setOctets(input.start);
    m_endEdit->setOctets(input.end);
    m_pingCountEdit->setText(QString::fromStdString(input.pingCount));
    m_timeoutEdit->setText(QString::fromStdString(input.timeout));
    m_maxDownloadEdit->setText(QString::fromStdString(input.maxDownloadNum));
    m_intervalEdit->setText(QString::fromStdString(input.downloadInterval));
    m_choice = input.choice;
    // A stored choice other than 0 or 1 checks neither button and leaves the entries enabled.
    m_scanResultRadio->setChecked(m_choice == BatchSettingForm::kScanResult);
    m_rangeRadio->setChecked(m_choice == BatchSettingForm::kSpecifiedRange);
    if (m_choice == BatchSettingForm::kScanResult) {
        m_startEdit->setEnabled(false);
        m_endEdit->setEnabled(false);
    }

    connect(m_scanResultRadio, &QRadioButton::clicked, this,
            [this] { setChoice(BatchSettingForm::kScanResult); });
    connect(m_rangeRadio, &QRadioButton::clicked, this,
            [this] { setChoice(BatchSettingForm::kSpecifiedRange); });
    connect(m_confirmButton, &QPushButton::clicked, this, [this] { confirm(); });
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    const DialogUnits units(font());
    const QSize least = units.size(kWidthDlu, kHeightDlu);
    const QSize hint = sizeHint();
    setFixedSize(std::max(least.width(), hint.width()), std::max(least.height(), hint.height()));
}

void BatchUpgradeSettingDialog::buildControls() {
    m_scanResultRadio = new QRadioButton(tr("Scan Result"), this);
    m_scanResultRadio->setObjectName(QStringLiteral("scanResultRadio"));
    m_rangeRadio = new QRadioButton(tr("Specified IP Range"), this);
    m_rangeRadio->setObjectName(QStringLiteral("rangeRadio"));
    // A group of its own, so that a stored choice other than 0 or 1 can check neither.
    m_choiceGroup = new QButtonGroup(this);
    m_choiceGroup->addButton(m_scanResultRadio);
    m_choiceGroup->addButton(m_rangeRadio);

    m_startEdit = new IpAddressEdit(this);
    m_startEdit->setObjectName(QStringLiteral("startIpEdit"));
    m_endEdit = new IpAddressEdit(this);
    m_endEdit->setObjectName(QStringLiteral("endIpEdit"));

    auto* range = new QGridLayout;
    range->addWidget(m_scanResultRadio, 0, 0, 1, 2, Qt::AlignLeft);
    range->addWidget(m_rangeRadio, 1, 0, 1, 2, Qt::AlignLeft);
    QLabel* startLabel = MakeLabel(QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "Start  IP:"),
                                   "startIpLabel", this);
    LabelControl(startLabel, m_startEdit);
    range->addWidget(startLabel, 2, 0);
    range->addWidget(m_startEdit, 2, 1, Qt::AlignLeft);
    QLabel* endLabel =
        MakeLabel(QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "End IP:"), "endIpLabel", this);
    LabelControl(endLabel, m_endEdit);
    range->addWidget(endLabel, 3, 0);
    range->addWidget(m_endEdit, 3, 1, Qt::AlignLeft);
    range->setColumnStretch(1, 1);

    auto* group = new QGroupBox(tr("Parameter Setting"), this);
    group->setObjectName(QStringLiteral("parameterGroup"));
    m_pingCountEdit = MakeEdit("pingCountEdit", group);
    m_timeoutEdit = MakeEdit("timeoutEdit", group);
    m_maxDownloadEdit = MakeEdit("maxDownloadEdit", group);
    m_intervalEdit = MakeEdit("intervalEdit", group);
    auto* fields = new QGridLayout(group);
    const struct {
        const char* label;
        const char* labelName;
        QLineEdit* edit;
        const char* hint;
        const char* hintName;
    } rows[] = {
        {QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "Ping Count:"), "pingCountLabel",
         m_pingCountEdit, QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "[1,5]"), "pingCountHint"},
        {QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "Timeout threshold:"), "timeoutLabel",
         m_timeoutEdit, QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "[1,5]  seconds"),
         "timeoutHint"},
        {QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "Max download Number:"), "maxDownloadLabel",
         m_maxDownloadEdit, QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "[1,10]"),
         "maxDownloadHint"},
        {QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "Download Interval:"), "intervalLabel",
         m_intervalEdit, QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog", "[10,  120] seconds"),
         "intervalHint"},
    };
    int row = 0;
    for (const auto& r : rows) {
        QLabel* label = MakeLabel(r.label, r.labelName, group);
        LabelControl(label, r.edit);
        // The rows share the height the frame has to spare.
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        fields->addWidget(label, row, 0);
        fields->addWidget(r.edit, row, 1);
        fields->addWidget(MakeLabel(r.hint, r.hintName, group), row, 2);
        ++row;
    }
    QLabel* warning = MakeLabel(
        QT_TRANSLATE_NOOP("BatchUpgradeSettingDialog",
                          "Warning: Set too long Download Interval  will take a long waiting "
                          "time to Batch Upgrade. "),
        "warningLabel", group);
    warning->setWordWrap(true);
    fields->addWidget(warning, row, 0, 1, 3);

    m_confirmButton = new QPushButton(tr("Confirm"), this);
    m_confirmButton->setObjectName(QStringLiteral("confirmButton"));
    m_confirmButton->setDefault(true);
    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_confirmButton);
    buttons->addWidget(m_cancelButton);

    // The frame is 204 units high, more than the controls need at most fonts: the group
    // takes the height that is left, spread over its four rows, rather than leaving an
    // empty band above the buttons.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(group, 1);
    layout->addLayout(buttons);
    // Alt plus the underlined letter presses a button; each caption keeps its words.
    AddMnemonics(findChildren<QAbstractButton*>());
}

void BatchUpgradeSettingDialog::setChoice(int choice) {
    m_choice = choice;
    const bool range = choice == BatchSettingForm::kSpecifiedRange;
    m_startEdit->setEnabled(range);
    m_endEdit->setEnabled(range);
}

bool BatchUpgradeSettingDialog::confirm() {
    BatchSettingForm::Input input;
    input.choice = m_choice;
    input.pingCount = m_pingCountEdit->text().toStdString();
    input.timeout = m_timeoutEdit->text().toStdString();
    input.maxDownloadNum = m_maxDownloadEdit->text().toStdString();
    input.downloadInterval = m_intervalEdit->text().toStdString();
    // Disabled entries still count: their addresses are checked and saved.
    input.start = m_startEdit->state().octets();
    input.end = m_endEdit->state().octets();

    const BatchSettingForm::Outcome outcome = BatchSettingForm::confirm(input, m_file);
    if (outcome.refusal) {
        m_messages.show(*outcome.refusal);
        return false;
    }
    if (outcome.notSaved) m_messages.show(*outcome.notSaved);
    m_values = outcome.values;
    accept();
    return true;
}

void BatchUpgradeSettingDialog::closeEvent(QCloseEvent* event) {
    // The close box confirms, with the same checks.
    if (confirm())
        event->accept();
    else
        event->ignore();
}
