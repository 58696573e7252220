// The window in another language: a translation found where the program looks for it
// replaces the texts it has, and every other text stays English.
#include "ui/platform/ui_translations.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QTranslator>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/main_window/main_dialog.h"
#include "ui/widgets/menu_mnemonics.h"

namespace {

namespace fs = std::filesystem;

constexpr char kLrelease[] = "/usr/lib/qt6/bin/lrelease";

// Three of the window's texts in German; the rest has no entry.
constexpr char kGerman[] = R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>MainDialog</name>
    <message><source>Exit</source><translation>Beenden</translation></message>
    <message><source>Action</source><translation>Aktion</translation></message>
    <message><source>Are you sure you want to exit?</source><translation>Wirklich beenden?</translation></message>
</context>
</TS>
)";

class UiTranslationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kLrelease)) GTEST_SKIP() << kLrelease << " missing (qt6-l10n-tools)";
        fs::create_directories(m_withGerman);
        fs::create_directories(m_empty);
        const fs::path ts = m_dir.root() / "korvadesk_de.ts";
        ScopedWorkDir::writeFile(ts, kGerman);
        const std::string command = std::string(kLrelease) + " -silent " + ts.string() + " -qm " +
                                    (m_withGerman / "korvadesk_de.qm").string();
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override {
        for (QTranslator* translator : m_installed) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }

    std::unique_ptr<MainDialog> openWindow() {
        return std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                            [] { return std::vector<std::string>{"127.6.16.1"}; });
    }
    static QString shown(const QString& text) { return MnemonicFree(text); }

    ScopedWorkDir m_dir;
    fs::path m_withGerman = m_dir.root() / "de";
    fs::path m_empty = m_dir.root() / "none";
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    QList<QTranslator*> m_installed;
};

TEST_F(UiTranslationsTest, TheFirstFolderWithTheLanguageTranslatesTheWindow) {
    m_installed = InstallTranslations(
        *QCoreApplication::instance(), QLocale(QLocale::German, QLocale::Germany),
        {QString::fromStdString(m_empty.string()), QString::fromStdString(m_withGerman.string())});
    ASSERT_FALSE(m_installed.isEmpty());
    auto window = openWindow();
    EXPECT_EQ(shown(window->findChild<QPushButton*>("exitButton")->text()), "Beenden");
    EXPECT_EQ(shown(window->findChild<QMenuBar*>("menuBar")->actions()[0]->text()), "Aktion");
    // Without an entry a text stays as it is.
    EXPECT_EQ(shown(window->findChild<QPushButton*>("scanButton")->text()), "Scan");
    EXPECT_EQ(window->findChild<QLabel*>("totalLabel")->text(), "Total:");
    // The window's own question too; the caption is the application's name.
    m_boxes->queueAnswer(MessageAnswer::No);
    window->confirmExit();
    ASSERT_EQ(m_boxes->boxes().size(), 1u);
    EXPECT_EQ(m_boxes->boxes()[0].text, "Wirklich beenden?");
    EXPECT_EQ(m_boxes->boxes()[0].caption, std::optional<std::string>("Korvadesk"));
}

TEST_F(UiTranslationsTest, EnglishOrAMissingLanguageLeavesTheSourceTexts) {
    for (const QLocale& locale :
         {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::French)}) {
        const QList<QTranslator*> installed = InstallTranslations(
            *QCoreApplication::instance(), locale, {QString::fromStdString(m_withGerman.string())});
        m_installed << installed;
        auto window = openWindow();
        EXPECT_EQ(shown(window->findChild<QPushButton*>("exitButton")->text()), "Exit")
            << locale.name().toStdString();
        EXPECT_EQ(shown(window->findChild<QMenuBar*>("menuBar")->actions()[0]->text()), "Action");
    }
}

}  // namespace
