#pragma once

#include <QDialog>

#include <string>

#include "app/message_box_service.h"
#include "app/profile_file.h"

class DeviceListCtrl;
class QPushButton;
class SoftwareVersionDialog;

// The Product Type Setting dialog: the configured product types (the index, in its order)
// with Add, Edit and Delete. Every change rewrites the index from the rows, and so does
// the close box.
//
// Controls by object name: productTypeList, addButton, editButton, deleteButton.
class ProductTypeDialog : public QDialog {
    Q_OBJECT

public:
    ProductTypeDialog(const std::string& appName, MessageBoxService& messages, QWidget* parent,
                      ProfileFile file);

    void add();
    void edit();
    void remove();

    DeviceListCtrl* list() const { return m_list; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void fillList();
    void setEditEnabled(bool enabled);
    void runSoftwareVersion(const std::string& initialProductType);
    void putRow(const SoftwareVersionDialog& ended);
    bool writeIndex();

    std::string m_appName;
    MessageBoxService& m_messages;
    ProfileFile m_file;

    DeviceListCtrl* m_list = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
};
