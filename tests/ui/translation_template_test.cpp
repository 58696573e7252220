// Every text a window shows of its own (captions, labels, menu items, buttons, headings) is
// in the translators' template: a text left out of tr(), or a template not made again after
// a new text, fails here. Data (addresses, counts, the application's name) is not text of
// the window's own.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTreeWidget>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/scan_progress.h"
#include "discovery/scan_settings.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/fleet/fleet_window.h"
#include "ui/fleet/inventory_database_dialog.h"
#include "ui/fleet/rollout_dialog.h"
#include "support/test_paths.h"
#include "ui/main_window/about_dialog.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/batch/batch_upgrade_setting_dialog.h"
#include "ui/main_window/main_dialog.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/upgrade/product_type_dialog.h"
#include "ui/discovery/scan_setting_dialog.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/upgrade/software_version_dialog.h"

namespace {

std::string Unescape(std::string text) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities)
        for (std::size_t at; (at = text.find(entity)) != std::string::npos;)
            text.replace(at, std::strlen(entity), plain);
    return text;
}

std::set<QString> TemplateSources() {
    std::ifstream in(std::string(testpaths::kSourceDir) + "/data/translations/korvadesk.ts");
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::set<QString> sources;
    const std::string open = "<source>", close = "</source>";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find(close, at);
        if (end == std::string::npos) break;
        sources.insert(QString::fromStdString(Unescape(text.substr(at, end - at))));
    }
    return sources;
}

// The texts the widget tree shows of its own.
QStringList OwnTexts(QWidget* root, const std::set<QString>& dataLabels) {
    QStringList texts;
    const auto add = [&texts](const QString& text) {
        // Texts without a letter are punctuation or numbers (the dots of an address entry).
        if (text.contains(QRegularExpression(QStringLiteral("[A-Za-z]")))) texts << text;
    };
    for (QLabel* label : root->findChildren<QLabel*>())
        if (!dataLabels.count(label->objectName())) add(label->text());
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        add(MnemonicFree(button->text()));
    for (QGroupBox* group : root->findChildren<QGroupBox*>()) add(group->title());
    for (QMenu* menu : root->findChildren<QMenu*>()) {
        add(MnemonicFree(menu->title()));
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) add(MnemonicFree(action->text()));
    }
    for (QTableWidget* table : root->findChildren<QTableWidget*>())
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->horizontalHeaderItem(c)) add(table->horizontalHeaderItem(c)->text());
    for (QTreeWidget* tree : root->findChildren<QTreeWidget*>())
        for (int c = 0; c < tree->columnCount(); ++c) add(tree->headerItem()->text(c));
    return texts;
}

struct WindowCase {
    std::string name;
    std::function<std::unique_ptr<QWidget>(MessageBoxService&)> open;
    std::set<QString> dataLabels;  // labels that show values, by object name
};

ScanProgress& Progress() {
    static ScanProgress progress;
    return progress;
}

const WindowCase kWindows[] = {
    {"MainWindow",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         return std::make_unique<MainDialog>("Korvadesk", std::make_shared<RecordingMessageBox>(),
                                             std::make_shared<NoLauncher>(),
                                             [] { return std::vector<std::string>{"127.6.17.1"}; });
     },
     {"totalCount"}},
    {"ScanSetting",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         return std::make_unique<ScanSettingDialog>(
             ScanSettings{}, "Korvadesk", boxes, nullptr,
             [] { return std::vector<std::string>{"127.6.17.1"}; }, ProfileFile::SetupIni());
     },
     {}},
    {"BatchUpgradeSetting",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         return std::make_unique<BatchUpgradeSettingDialog>(boxes, nullptr,
                                                            ProfileFile::SetupIni());
     },
     {}},
    {"SoftwareVersion",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         return std::make_unique<SoftwareVersionDialog>("", "Korvadesk", boxes, nullptr,
                                                        ProfileFile::SetupIni());
     },
     {}},
    {"ProductType",
     [](MessageBoxService& boxes) -> std::unique_ptr<QWidget> {
         return std::make_unique<ProductTypeDialog>("Korvadesk", boxes, nullptr,
                                                    ProfileFile::SetupIni());
     },
     {}},
    {"Scanning",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         return std::make_unique<ScanningDialog>(Progress());
     },
     {}},
    {"About",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         return std::make_unique<AboutDialog>(QStringLiteral("Korvadesk"));
     },
     // The name, and the version and build time with their values.
     {"productLabel", "versionLabel", "buildLabel"}},
    {"Fleet",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         return std::make_unique<FleetWindow>(RecordingChoice::From({}, false),
                                              ProfileFile::SetupIni(), nullptr);
     },
     // The count of rows shown and what the store said.
     {"fleetStatus"}},
    {"InventoryDatabase",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         return std::make_unique<InventoryDatabaseDialog>(ProfileFile::SetupIni(), nullptr);
     },
     // What a Test found.
     {"databaseTestResult"}},
    {"Rollout",
     [](MessageBoxService&) -> std::unique_ptr<QWidget> {
         return std::make_unique<RolloutDialog>(std::vector<RolloutCandidate>{},
                                                RecordingChoice::From({}, false),
                                                ProfileFile::SetupIni(), nullptr, RolloutHooks{});
     },
     // How many targets the choice makes, and the run's counts.
     {"targetsNote", "rolloutStatus"}},
};

class TranslationTemplate : public ::testing::TestWithParam<WindowCase> {
protected:
    ScopedWorkDir m_dir;
    RecordingMessageBox m_boxes;
};

TEST_P(TranslationTemplate, HoldsEveryTextTheWindowShows) {
    const std::set<QString> sources = TemplateSources();
    ASSERT_GT(sources.size(), 50u) << "data/translations/korvadesk.ts missing or empty";
    const std::unique_ptr<QWidget> window = GetParam().open(m_boxes);
    const QStringList texts = OwnTexts(window.get(), GetParam().dataLabels);
    EXPECT_FALSE(texts.isEmpty());
    for (const QString& text : texts)
        EXPECT_TRUE(sources.count(text))
            << "\"" << text.toStdString() << "\" is not in the template (make translations)";
}

INSTANTIATE_TEST_SUITE_P(Windows, TranslationTemplate, ::testing::ValuesIn(kWindows),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
