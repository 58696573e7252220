#include "ui/main_window/detail_dialog.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

#include "support/device_field.h"
#include "support/recording_message_box.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/platform/web_page_launcher.h"

namespace {

DeviceInfo Sample() {
    DeviceInfo device;
    SetField(device.ip_address, "127.7.0.20");
    SetField(device.model, "KV-AP100");
    SetField(device.description, "Outdoor access point");
    SetField(device.product_type, "APX");
    SetField(device.sw_version, "2.1.4");
    SetField(device.hw_version, "B1");
    SetField(device.serial_number, "SN0001");
    SetField(device.mac_address, "00:11:22:33:44:55");
    SetField(device.network_mode, "Bridge");
    SetField(device.up_time, "694861");
    return device;
}

class RecordingLauncher final : public WebPageLauncher {
public:
    void launch(const std::string& ipAddress) override { launched.push_back(ipAddress); }
    std::vector<std::string> launched;
};

class DetailDialogTest : public ::testing::Test {
protected:
    std::unique_ptr<DetailDialog> open(const DeviceInfo& device) {
        auto dialog = std::make_unique<DetailDialog>(device, m_launcher, m_boxes);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    RecordingLauncher m_launcher;
    RecordingMessageBox m_boxes;
};

TEST_F(DetailDialogTest, TenRowsInOrderAndTheTitle) {
    auto dialog = open(Sample());
    EXPECT_EQ(dialog->windowTitle(), "Detail [127.7.0.20]");
    auto* table = dialog->findChild<DeviceListCtrl*>("detailTable");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columnCount(), 2);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Content");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Value");
    EXPECT_EQ(table->columnWidth(0), 170);
    EXPECT_EQ(table->columnWidth(1), 156);
    const std::vector<std::pair<QString, QString>> rows{
        {"Device Model", "KV-AP100"},
        {"Device Description", "Outdoor access point"},
        {"Device ProductType", "APX"},
        {"SW Version", "2.1.4"},
        {"HW Version", "B1"},
        {"SerialNumber", "SN0001"},
        {"MAC Address", "00:11:22:33:44:55"},
        {"IP Address", "127.7.0.20"},
        {"Network Mode", "Bridge"},
        {"UP Time", "01w 1d 01:01:01"}};
    ASSERT_EQ(table->rowCount(), 10);
    for (int row = 0; row < 10; ++row) {
        EXPECT_EQ(table->cellText(row, 0), rows[row].first) << row;
        EXPECT_EQ(table->cellText(row, 1), rows[row].second) << row;
    }
}

TEST_F(DetailDialogTest, EmptyFieldsAndAFullFieldShowSafely) {
    DeviceInfo device;                                    // nothing arrived
    std::memset(device.model, 'M', sizeof device.model);  // no terminating zero
    auto dialog = open(device);
    auto* table = dialog->findChild<DeviceListCtrl*>("detailTable");
    EXPECT_EQ(dialog->windowTitle(), "Detail []");
    EXPECT_EQ(table->cellText(0, 1), QString(32, 'M'));
    EXPECT_EQ(table->cellText(9, 1), "00:00:00");
}

TEST_F(DetailDialogTest, WebUiLaunchesTheDevicesAddress) {
    auto dialog = open(Sample());
    QTest::mouseClick(dialog->findChild<QPushButton*>("webUiButton"), Qt::LeftButton);
    EXPECT_EQ(m_launcher.launched, std::vector<std::string>{"127.7.0.20"});
    EXPECT_TRUE(m_boxes.boxes().empty());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(DetailDialogTest, WebUiWithoutAddressShowsTheMessage) {
    DeviceInfo device = Sample();
    device.ip_address[0] = '\0';
    auto dialog = open(device);
    QTest::mouseClick(dialog->findChild<QPushButton*>("webUiButton"), Qt::LeftButton);
    EXPECT_TRUE(m_launcher.launched.empty());
    ASSERT_EQ(m_boxes.boxes().size(), 1u);
    EXPECT_EQ(m_boxes.boxes()[0].text, "IP Address may be Empty");
    EXPECT_EQ(m_boxes.boxes()[0].caption, std::optional<std::string>(" "));
    EXPECT_EQ(m_boxes.boxes()[0].buttons, MessageButtons::Ok);
}

TEST_F(DetailDialogTest, UpgradeWaitsAndCloseCloses) {
    auto dialog = open(Sample());
    auto* upgrade = dialog->findChild<QPushButton*>("upgradeButton");
    ASSERT_NE(upgrade, nullptr);
    EXPECT_EQ(MnemonicFree(upgrade->text()), "Upgrade");
    EXPECT_FALSE(upgrade->isEnabled());
    auto* close = dialog->findChild<QPushButton*>("closeButton");
    EXPECT_TRUE(close->isDefault());
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DetailDialogTest, EnterAndEscapeClose) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        auto dialog = open(Sample());
        dialog->findChild<DeviceListCtrl*>("detailTable")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_FALSE(dialog->isVisible()) << key;
        EXPECT_TRUE(m_launcher.launched.empty());
    }
}

// The browser start and its fallback, with fakes for both.
class LauncherTest : public ::testing::Test {
protected:
    SystemWebPageLauncher make(std::vector<bool> startResults) {
        m_results = std::move(startResults);
        return SystemWebPageLauncher(
            [this](const QString& program, const QStringList& arguments) {
                m_calls.push_back(program + "|" + arguments.join("|"));
                const auto attempt = static_cast<std::size_t>(m_calls.size());
                return attempt <= m_results.size() && m_results[attempt - 1];
            },
            [this](const QUrl& url) {
                m_calls.push_back("open|" + url.toString());
                m_openedAt = m_clock.elapsed();
            });
    }

    std::vector<bool> m_results;
    QStringList m_calls;
    QElapsedTimer m_clock;
    qint64 m_openedAt = -1;
};

TEST_F(LauncherTest, BrowserFirst) {
    auto launcher = make({true});
    launcher.launch("127.7.0.20");
    QTest::qWait(700);
    EXPECT_EQ(m_calls, QStringList{"x-www-browser|http://127.7.0.20/"});
}

TEST_F(LauncherTest, SecondBrowserWhenTheFirstWillNotStart) {
    auto launcher = make({false, true});
    launcher.launch("127.7.0.20");
    QTest::qWait(700);
    EXPECT_EQ(m_calls, (QStringList{"x-www-browser|http://127.7.0.20/",
                                    "sensible-browser|http://127.7.0.20/"}));
}

TEST_F(LauncherTest, DefaultHandler500msLaterWithoutBlocking) {
    auto launcher = make({false, false});
    m_clock.start();
    launcher.launch("127.7.0.20");
    // launch returns at once; the fallback comes from the event loop.
    EXPECT_LT(m_clock.elapsed(), 250);
    EXPECT_EQ(m_calls.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(m_calls.size(), 3, 3000);
    EXPECT_EQ(m_calls.last(), "open|http://127.7.0.20/");
    EXPECT_GE(m_openedAt, 490);
}

TEST_F(LauncherTest, DroppedWithTheLauncher) {
    {
        auto launcher = make({false, false});
        launcher.launch("127.7.0.20");
    }
    QTest::qWait(700);
    EXPECT_EQ(m_calls.size(), 2);
}

TEST(WebPageUrl, SchemeAddressSlash) {
    EXPECT_EQ(WebPageLauncher::pageUrl("192.168.1.20"), "http://192.168.1.20/");
}

}  // namespace

namespace {

// Enter presses the button that has the focus; only elsewhere does it close.
TEST_F(DetailDialogTest, EnterPressesAFocusedWebUiButton) {
    auto dialog = open(Sample());
    auto* webUi = dialog->findChild<QPushButton*>("webUiButton");
    webUi->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(m_launcher.launched, std::vector<std::string>{"127.7.0.20"});
    EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
