#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

#include "app/profile_file.h"
#include "inventory/inventory_database_setting.h"

class MessageBoxService;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class UiHandoff;

// Settings > Inventory Database...: where the window's fleet memory lives (a file, or a
// PostgreSQL database of many sites) and the site the window writes as, kept in setup.ini.
// Test looks at the database on a worker and says whether it can be used.
class InventoryDatabaseDialog final : public QDialog {
    Q_OBJECT
public:
    InventoryDatabaseDialog(ProfileFile setup, std::shared_ptr<MessageBoxService> messages,
                            QWidget* parent = nullptr);
    ~InventoryDatabaseDialog() override;

    InventoryDatabaseSetting setting() const;
    // The text a check's result reads, in the window's language.
    static QString CheckText(const InventoryDatabaseCheck& check);
    static QString RefusalText(InventoryDatabaseProblem problem);
    bool testing() const { return m_testing; }

    void accept() override;

signals:
    // A Test's result is shown.
    void testEnded();

private:
    void test();
    void showCheck(const InventoryDatabaseCheck& check);

    ProfileFile m_setup;
    std::shared_ptr<MessageBoxService> m_messages;
    std::shared_ptr<UiHandoff> m_handoff;
    bool m_testing = false;
    QLineEdit* m_database = nullptr;
    QLineEdit* m_site = nullptr;
    QLabel* m_result = nullptr;
    QPushButton* m_testButton = nullptr;
};

// "Inventory Database..." at the end of the Settings menu; changed: after the setting is saved.
void AddInventoryDatabaseItem(QMenu* settings, QWidget* parent,
                              std::shared_ptr<MessageBoxService> messages,
                              std::function<void()> changed);
