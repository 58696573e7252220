#include "ui/main_window/korvadesk_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <QGuiApplication>

#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

TEST(PrepareStartUp, FirstStartCreatesWorkingDirectoryAndEmptySetupIni) {
    ScopedWorkDir dir;
    RecordingMessageBox boxes;
    EXPECT_TRUE(PrepareStartUp(boxes));
    EXPECT_TRUE(std::filesystem::is_directory(dir.stateDir()));
    EXPECT_TRUE(std::filesystem::exists("setup.ini"));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "");
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(PrepareStartUp, SecondStartLeavesSetupIniAlone) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("setup.ini", "[Scan Setting]\nbroadcast=1\n");
    RecordingMessageBox boxes;
    EXPECT_TRUE(PrepareStartUp(boxes));
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini"), "[Scan Setting]\nbroadcast=1\n");
}

TEST(PrepareStartUp, WorkingDirectoryThatCannotBeMadeEndsWithItsMessage) {
    ScopedWorkDir dir;
    // The working directory's parent is a plain file.
    ScopedWorkDir::writeFile(dir.root() / "blocker", "x");
    ::setenv("XDG_STATE_HOME", (dir.root() / "blocker").c_str(), 1);
    RecordingMessageBox boxes;
    EXPECT_FALSE(PrepareStartUp(boxes));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "Failed to Create Direction 'upgrade_files'!.");
    EXPECT_EQ(boxes.boxes()[0].caption, std::nullopt);
    EXPECT_EQ(boxes.boxes()[0].buttons, MessageButtons::Ok);
    EXPECT_FALSE(std::filesystem::exists("setup.ini")) << "start-up ends before step 4";
}

TEST(SetDesktopIdentity, NamesTheInstalledEntry) {
    const QString name = QGuiApplication::applicationName();
    SetDesktopIdentity();
    const std::string id = QGuiApplication::desktopFileName().toStdString();
    EXPECT_EQ(id, "org.korvadesk.Korvadesk");
    EXPECT_TRUE(
        std::filesystem::exists(std::string(testpaths::kSourceDir) + "/data/" + id + ".desktop"))
        << "the id is the entry's file name without .desktop";
    EXPECT_EQ(QGuiApplication::applicationName(), "Korvadesk");
    QGuiApplication::setApplicationName(name);
}

}  // namespace
