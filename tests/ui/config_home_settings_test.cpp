// The window started from its menu entry and korvadesk-cli --config-home on one settings
// file: a product type saved by one of them is listed by the other, wherever each started.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/paths.h"
#include "app/startup.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/widgets/ip_address_edit.h"
#include "ui/modal_helper.h"
#include "ui/upgrade/product_type_dialog.h"
#include "ui/upgrade/software_version_dialog.h"
#include "upgrade/product_type_table.h"

namespace {

namespace fs = std::filesystem;
using testnet::CommandResult;

class ConfigHomeSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", (m_dir.root() / "cfg").c_str(), 1);
        fs::create_directories(m_dir.stateDir());
        fs::create_directories(m_shell);
    }
    void TearDown() override {
        UseSetupIni(kCurrentDirectorySetupIni);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // The program from a shell in another folder than the window's.
    CommandResult cli(std::vector<std::string> args) const {
        args.insert(args.begin(), {"env", "-C", m_shell.string(), testpaths::kCliBin});
        return testnet::RunCommand(args, std::chrono::seconds(10));
    }

    // As the window's main() does for --config-home, then its start-up.
    static void startLikeTheMenuEntry() {
        ASSERT_EQ(UseConfigHomeSettings(), std::nullopt);
        ASSERT_TRUE(EnsureSetupIni());
    }

    std::unique_ptr<ProductTypeDialog> openProductTypes() {
        auto dialog = std::make_unique<ProductTypeDialog>("Korvadesk", m_boxes, nullptr,
                                                          ProfileFile::SetupIni());
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return dialog;
    }

    fs::path settingsFile() const { return m_dir.root() / "cfg" / "korvadesk" / "setup.ini"; }

    ScopedWorkDir m_dir;
    fs::path m_shell = m_dir.root() / "shell";
    RecordingMessageBox m_boxes{MessageAnswer::Cancel};
};

TEST_F(ConfigHomeSettingsTest, AProductTypeAddedInTheWindowIsListedByTheCommandLine) {
    startLikeTheMenuEntry();
    auto dialog = openProductTypes();
    WhenModal([](QWidget* modal) {
        auto* svd = qobject_cast<SoftwareVersionDialog*>(modal);
        if (!svd) return false;
        QTest::keyClicks(svd->findChild<QComboBox*>("productTypeCombo")->lineEdit(), "X9");
        QTest::keyClicks(svd->findChild<QLineEdit*>("swVersionEdit"), "V9.1");
        svd->findChild<IpAddressEdit*>("serverIpEdit")->setOctets({10, 0, 0, 5});
        QTest::keyClicks(svd->findChild<QLineEdit*>("userNameEdit"), "ftpuser");
        QTest::keyClicks(svd->findChild<QLineEdit*>("passwordEdit"), "pw");
        QTest::keyClicks(svd->findChild<QLineEdit*>("fileNameEdit"), "x9.bin");
        QTest::mouseClick(svd->findChild<QPushButton*>("confirmButton"), Qt::LeftButton);
        return true;
    });
    QTest::mouseClick(dialog->findChild<QPushButton*>("addButton"), Qt::LeftButton);
    ASSERT_EQ(dialog->list()->rowCount(), 1);
    EXPECT_TRUE(fs::exists(settingsFile()));

    const CommandResult listed = cli({"--config-home", "product-type", "list", "--format", "json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(listed.out).dump(),
              "[{\"name\":\"X9\",\"sw_version\":\"V9.1\",\"server_ip\":\"10.0.0.5\","
              "\"user_name\":\"ftpuser\",\"file_name\":\"x9.bin\"}]");
    // Without the option the shell's folder has no settings.
    const CommandResult here = cli({"product-type", "list", "--format", "json"});
    EXPECT_EQ(here.out, "[]\n") << here.err;
}

TEST_F(ConfigHomeSettingsTest, AProductTypeSetOnTheCommandLineIsListedByTheWindow) {
    // The option after the subcommand, as a script may write it.
    const CommandResult set =
        cli({"product-type", "set", "X8", "--version", "V8", "--server", "10.0.0.8", "--user", "u8",
             "--file", "x8.bin", "--config-home"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_FALSE(fs::exists(m_shell / "setup.ini"));

    startLikeTheMenuEntry();
    auto dialog = openProductTypes();
    DeviceListCtrl* list = dialog->list();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->cellText(0, 0), "X8");
    EXPECT_EQ(list->cellText(0, 1), "V8");
    EXPECT_EQ(list->cellText(0, 2), "x8.bin");
    EXPECT_EQ(ProductTypeTable(ProfileFile::SetupIni()).readEntry("X8").UserName, "u8");
}

TEST_F(ConfigHomeSettingsTest, ANamedSettingsFileIsUsedAsItIs) {
    const fs::path named = m_dir.root() / "named.ini";
    const CommandResult set =
        cli({"--config", named.string(), "product-type", "set", "X7", "--version", "V7", "--server",
             "10.0.0.7", "--user", "u7", "--file", "x7.bin"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_FALSE(fs::exists(settingsFile()));
    EXPECT_FALSE(fs::exists(m_shell / "setup.ini"));
    UseSetupIni(named.string());
    EXPECT_EQ(ProductTypeTable(ProfileFile::SetupIni()).readIndex(),
              std::vector<std::string>{"X7"});
    // Both at once is a usage error.
    const CommandResult both =
        cli({"--config-home", "--config", named.string(), "product-type", "list"});
    EXPECT_EQ(both.exitCode, 64);
    EXPECT_EQ(both.out, "");
}

}  // namespace
