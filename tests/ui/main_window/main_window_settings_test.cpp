#include <gtest/gtest.h>
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/batch/batch_upgrade_setting_dialog.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/upgrade/product_type_dialog.h"

namespace {

// The Settings menu's dialogs run from the main window, and what the window takes from them.
class MainWindowSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{"127.9.1.1"}; });
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }

    QAction* action(const char* name) const {
        return m_window->findChild<QAction*>(QString::fromLatin1(name));
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::unique_ptr<MainDialog> m_window;
};

TEST_F(MainWindowSettingsTest, BatchUpgradeSettingConfirmedReplacesTheBatchValues) {
    ASSERT_TRUE(action("batchUpgradeSettingAction")->isEnabled());
    EXPECT_EQ(m_window->batchSettings().pingCount, 3);
    WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<BatchUpgradeSettingDialog*>(modal);
        if (!dialog) return false;
        dialog->findChild<IpAddressEdit*>("startIpEdit")->setOctets({127, 9, 1, 2});
        dialog->findChild<IpAddressEdit*>("endIpEdit")->setOctets({127, 9, 1, 40});
        dialog->findChild<QLineEdit*>("pingCountEdit")->setText("2");
        dialog->findChild<QLineEdit*>("timeoutEdit")->setText("4");
        dialog->findChild<QLineEdit*>("maxDownloadEdit")->setText("9");
        dialog->findChild<QLineEdit*>("intervalEdit")->setText("60");
        dialog->findChild<QPushButton*>("confirmButton")->click();
        return true;
    });
    action("batchUpgradeSettingAction")->trigger();
    const BatchSettings values = m_window->batchSettings();
    EXPECT_EQ(values.startIp, AddressToNumber("127.9.1.2"));
    EXPECT_EQ(values.endIp, AddressToNumber("127.9.1.40"));
    EXPECT_EQ(values.pingCount, 2);
    EXPECT_EQ(values.pingTimeOut, 4);
    EXPECT_EQ(values.maxDownloadNum, 9);
    EXPECT_EQ(values.waitTime, 60);

    // Cancel leaves the window's values alone.
    WhenModal([](QWidget* modal) {
        auto* dialog = qobject_cast<BatchUpgradeSettingDialog*>(modal);
        if (!dialog) return false;
        dialog->findChild<QLineEdit*>("pingCountEdit")->setText("5");
        dialog->findChild<QPushButton*>("cancelButton")->click();
        return true;
    });
    action("batchUpgradeSettingAction")->trigger();
    EXPECT_EQ(m_window->batchSettings().pingCount, 2);
    EXPECT_TRUE(m_boxes->boxes().empty());
}

TEST_F(MainWindowSettingsTest, ProductTypeSettingRunsTheProductTypeDialog) {
    ScopedWorkDir::writeFile("setup.ini", "[ProductType]\nCount=1\nkey0=X1\n[X1]\nP_Type=X1\n");
    ASSERT_TRUE(action("productTypeSettingAction")->isEnabled());
    QString title;
    int rows = -1;
    WhenModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<ProductTypeDialog*>(modal);
        if (!dialog) return false;
        title = dialog->windowTitle();
        rows = dialog->list()->rowCount();
        dialog->close();
        return true;
    });
    action("productTypeSettingAction")->trigger();
    EXPECT_EQ(title, "Korvadesk");
    EXPECT_EQ(rows, 1);
}

}  // namespace
