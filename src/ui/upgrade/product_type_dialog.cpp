#include "ui/upgrade/product_type_dialog.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include <vector>

#include "app/profile_edit.h"
#include "ui/widgets/accessible_label.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/upgrade/software_version_dialog.h"
#include "upgrade/product_type_input.h"
#include "upgrade/product_type_table.h"

namespace {

constexpr char kNoSelectedItem[] = QT_TRANSLATE_NOOP("ProductTypeDialog", "No selected item.");
constexpr int kFontPoints = 10;
constexpr int kNameColumn = 0;
constexpr int kVersionColumn = 1;
constexpr int kFileColumn = 2;

std::string Cut(std::string text, std::size_t length) {
    if (text.size() > length) text.resize(length);
    return text;
}

}  // namespace

ProductTypeDialog::ProductTypeDialog(const std::string& appName, MessageBoxService& messages,
                                     QWidget* parent, ProfileFile file)
    : QDialog(parent), m_appName(appName), m_messages(messages), m_file(std::move(file)) {
    setWindowTitle(QString::fromStdString(appName));
    setFont(DialogFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"),
                        QStringLiteral("Tinos"), QStringLiteral("DejaVu Serif")},
                       kFontPoints));
    const DialogUnits units(font());

    auto* caption = new QLabel(tr("Product Type Setting"), this);
    PlaceControl(caption, units, 6, 2, 71, 9);
    m_list = new DeviceListCtrl(this);
    m_list->setObjectName(QStringLiteral("productTypeList"));
    PlaceControl(m_list, units, 4, 14, 284, 132, false);
    LabelControl(caption, m_list);
    m_addButton = new QPushButton(tr("Add"), this);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    PlaceControl(m_addButton, units, 48, 149, 46, 11);
    m_editButton = new QPushButton(tr("Edit"), this);
    m_editButton->setObjectName(QStringLiteral("editButton"));
    PlaceControl(m_editButton, units, 124, 149, 46, 11);
    m_deleteButton = new QPushButton(tr("Delete"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    PlaceControl(m_deleteButton, units, 200, 149, 46, 11);
    // Alt plus the underlined letter presses a button; each caption keeps its words.
    AddMnemonics(findChildren<QAbstractButton*>());
    FixDialogSize(this, units, 295, 165);

    const Qt::Alignment centred = Qt::AlignCenter;
    m_list->addColumn(tr("Product Type"), 120, centred);
    m_list->addColumn(tr("Software Version"), 180, centred);
    m_list->addColumn(tr("Upgrade File Name"), 180, centred);
    m_list->setColumnsMovable(true);

    fillList();
    m_list->setSelectionMark(-1);
    setEditEnabled(false);

    connect(m_addButton, &QPushButton::clicked, this, &ProductTypeDialog::add);
    connect(m_editButton, &QPushButton::clicked, this, &ProductTypeDialog::edit);
    connect(m_deleteButton, &QPushButton::clicked, this, &ProductTypeDialog::remove);
    connect(m_list, &DeviceListCtrl::rowClicked, this,
            [this](int) { setEditEnabled(m_list->selectionMark() >= 0); });
    connect(m_list, &DeviceListCtrl::rowDoubleClicked, this, [this](int) {
        if (m_list->selectionMark() < 0) {
            setEditEnabled(false);
            return;
        }
        setEditEnabled(true);
        edit();
    });
}

void ProductTypeDialog::fillList() {
    m_list->clearRows();
    // The index and the sections of one save.
    const ProfileFile view = m_file.snapshot();
    for (const std::string& name : ProductTypeTable(view).readIndex()) {
        const ProfileSection section = view.readSection(name);
        m_list->appendRow(
            {QString::fromStdString(name),
             QString::fromStdString(section.readString("SwVer", kMissingValue, kProductTypeRoom)),
             QString::fromStdString(
                 section.readString("FileName", kMissingValue, kProductTypeRoom))});
    }
}

void ProductTypeDialog::setEditEnabled(bool enabled) {
    m_editButton->setEnabled(enabled);
    m_deleteButton->setEnabled(enabled);
}

void ProductTypeDialog::add() {
    runSoftwareVersion(std::string());
}

void ProductTypeDialog::edit() {
    const int row = m_list->selectionMark();
    if (row < 0) {
        m_messages.show(tr(kNoSelectedItem).toStdString());
        return;
    }
    runSoftwareVersion(
        Cut(m_list->cellText(row, kNameColumn).toStdString(), kMaxProductTypeNameLength));
}

void ProductTypeDialog::runSoftwareVersion(const std::string& initialProductType) {
    // The row is put and the index written inside the dialog's save, under one lock.
    SoftwareVersionDialog dialog(initialProductType, m_appName, m_messages, this, m_file,
                                 [this](const SoftwareVersionDialog& ended) { putRow(ended); });
    dialog.exec();
}

void ProductTypeDialog::putRow(const SoftwareVersionDialog& ended) {
    std::vector<std::string> names;
    for (int row = 0; row < m_list->rowCount(); ++row)
        names.push_back(m_list->cellText(row, kNameColumn).toStdString());
    const std::size_t at = PutIndexName(names, ended.productTypeName());
    const QStringList texts{
        QString::fromStdString(ended.productTypeName()),
        QString::fromStdString(Cut(ended.softwareVersion(), kMaxSwVerLength)),
        QString::fromStdString(Cut(ended.upgradeFileName(), kMaxFileNameLength))};
    const int row = static_cast<int>(at);
    if (row < m_list->rowCount()) {
        m_list->setCellText(row, kNameColumn, texts[kNameColumn]);
        m_list->setCellText(row, kVersionColumn, texts[kVersionColumn]);
        m_list->setCellText(row, kFileColumn, texts[kFileColumn]);
    } else {
        m_list->appendRow(texts);
    }
    writeIndex();
}

void ProductTypeDialog::remove() {
    const int row = m_list->selectionMark();
    if (row < 0) {
        m_messages.show(tr(kNoSelectedItem).toStdString());
        return;
    }
    const std::string name = m_list->cellText(row, kNameColumn).toStdString();
    // The section and the renumbered index as one save.
    ProfileEdit edit(m_file);
    ProductTypeTable(m_file).deleteEntry(name);
    m_list->removeRow(row);
    m_list->setSelectionMark(-1);
    setEditEnabled(false);
    writeIndex();
    edit.commit();
}

bool ProductTypeDialog::writeIndex() {
    std::vector<std::string> names;
    for (int row = 0; row < m_list->rowCount(); ++row)
        names.push_back(m_list->cellText(row, kNameColumn).toStdString());
    return ProductTypeTable(m_file).writeIndex(names);
}

void ProductTypeDialog::mouseReleaseEvent(QMouseEvent* event) {
    // A click on the dialog's background (its controls take their own clicks).
    if (event->button() == Qt::LeftButton) {
        m_list->setSelectionMark(-1);
        setEditEnabled(false);
    }
    QDialog::mouseReleaseEvent(event);
}

void ProductTypeDialog::closeEvent(QCloseEvent* event) {
    writeIndex();
    QDialog::closeEvent(event);
}
