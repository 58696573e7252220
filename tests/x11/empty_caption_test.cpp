// The boxes whose caption is empty, as the window manager sees them: their names read
// from the X server by a client of its own, after Openbox has managed the window.

#include <gtest/gtest.h>
#include <QMessageBox>
#include <QPushButton>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "discovery/scan_progress.h"
#include "support/no_launcher.h"
#include "support/reset_fakes.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/main_window/main_dialog.h"
#include "ui/modal_helper.h"
#include "ui/platform/qt_message_box_service.h"
#include "ui/widgets/question_box.h"
#include "ui/main_window/restore_command.h"
#include "ui/reset/restore_wait_dialog.h"
#include "ui/discovery/scanning_dialog.h"
#include "ui/upgrade/software_version_dialog.h"
#include "ui/ui_wait.h"
#include "x_session.h"

namespace {

// Generous: under a loaded machine the window manager may take its time.
constexpr int kManageWaitMs = 10000;

// What the window manager is given, and what Openbox made of it.
struct Names {
    std::optional<std::string> wmName;       // WM_NAME
    std::optional<std::string> netWmName;    // _NET_WM_NAME
    std::optional<std::string> visibleName;  // _NET_WM_VISIBLE_NAME, Openbox's title
};

std::string Show(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("(none)");
}

class EmptyCaptionTest;
struct CaptionCase {
    std::string name;
    // Opens the window (through the command that opens it in the product) and returns
    // its names, read while it is up.
    std::function<Names(EmptyCaptionTest&)> open;
    // The caption the window carries; empty for the boxes this is about.
    std::function<std::string()> caption;
};

void PrintTo(const CaptionCase& c, std::ostream* out) {
    *out << c.name;
}

class EmptyCaptionTest : public ::testing::TestWithParam<CaptionCase> {
protected:
    void SetUp() override {
        XSession* session = CurrentXSession();
        if (!session || !session->running())
            GTEST_SKIP() << (session ? session->whyNot() : std::string("no X session"));
        m_reader = std::make_unique<XPropertyReader>(session->display());
        ASSERT_TRUE(m_reader->connected());
    }

public:
    // The names once Openbox manages the window (it then sets WM_STATE and its title).
    Names namesOnceManaged(QWidget* window) {
        const auto id = xcb_window_t(window->winId());
        EXPECT_TRUE(WaitUntil(
            [&] {
                return m_reader->property(id, "WM_STATE") &&
                       m_reader->property(id, "_NET_WM_VISIBLE_NAME");
            },
            kManageWaitMs))
            << "not managed by the window manager";
        return {m_reader->property(id, "WM_NAME"), m_reader->property(id, "_NET_WM_NAME"),
                m_reader->property(id, "_NET_WM_VISIBLE_NAME")};
    }

    // Runs open, which shows a message box with text (modal, or without a nested loop),
    // reads that box's names and closes it as Escape would.
    Names namesOfBox(const std::string& text, const std::function<void()>& open) {
        std::optional<Names> names;
        WhenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box->text().toStdString() != text) return false;
            names = namesOnceManaged(box);
            box->reject();
            return true;
        });
        open();
        EXPECT_TRUE(WaitUntil([&] { return names.has_value(); })) << text;
        return names.value_or(Names{});
    }

    RestoreWaitParts resetParts(std::vector<bool> verdicts) {
        m_probe.verdicts.assign(verdicts.begin(), verdicts.end());
        RestoreWaitParts parts;
        parts.clock = std::shared_ptr<FakeClock>(&m_clock, [](FakeClock*) {});
        parts.probe = std::shared_ptr<ScriptedProbe>(&m_probe, [](ScriptedProbe*) {});
        parts.sender = std::shared_ptr<RecordingSender>(&m_sender, [](RecordingSender*) {});
        parts.questions = std::make_shared<QtQuestionBox>();
        parts.probeLog = nullptr;
        return parts;
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<QtMessageBoxService> m_boxes = std::make_shared<QtMessageBoxService>();
    FakeClock m_clock{1000};
    ScriptedProbe m_probe{m_clock};
    RecordingSender m_sender{m_clock};
    std::unique_ptr<XPropertyReader> m_reader;
};

TEST_P(EmptyCaptionTest, WindowManagerIsGivenTheCaptionAndShowsIt) {
    const CaptionCase& c = GetParam();
    const Names names = c.open(*this);
    const std::string caption = c.caption();
    SCOPED_TRACE("WM_NAME=" + Show(names.wmName) + " _NET_WM_NAME=" + Show(names.netWmName) +
                 " _NET_WM_VISIBLE_NAME=" + Show(names.visibleName));
    // An absent name and an empty one both give the window manager nothing to show.
    EXPECT_EQ(names.wmName.value_or(""), caption);
    EXPECT_EQ(names.netWmName.value_or(""), caption);
    EXPECT_EQ(names.visibleName.value_or(""), caption);
}

const std::string kAbort = "Do you abort this Product Config.";
const std::string kConfirmRestore = "Confirm to restore the factory default settings?";
const std::string kCancel = "Confirm to cancel operation?";
const std::string kCancelAfterSecond =
    "Confirm to cancel operation? If cancel, device will restore to factory default settings when "
    "you next restart device.";

std::string Empty() {
    return {};
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, EmptyCaptionTest,
    ::testing::Values(
        CaptionCase{"AbortProductConfig",
                    [](EmptyCaptionTest& t) {
                        SoftwareVersionDialog dialog("", "Korvadesk", *t.m_boxes, nullptr,
                                                     ProfileFile::SetupIni());
                        dialog.show();
                        return t.namesOfBox(kAbort, [&] { dialog.confirm(); });
                    },
                    Empty},
        CaptionCase{"ConfirmRestore",
                    [](EmptyCaptionTest& t) {
                        MainDialog window("Korvadesk", t.m_boxes, std::make_shared<NoLauncher>(),
                                          [] { return std::vector<std::string>{"127.0.0.1"}; });
                        window.show();
                        return t.namesOfBox(kConfirmRestore,
                                            [&] { window.restoreCommand().run(); });
                    },
                    Empty},
        CaptionCase{"CancelWhileWaitingForTheRestart",
                    [](EmptyCaptionTest& t) {
                        RestoreWaitDialog dialog("127.0.0.9", t.resetParts({true}));
                        dialog.show();
                        return t.namesOfBox(kCancel, [&] { dialog.cancelCommand(); });
                    },
                    Empty},
        CaptionCase{"CancelAfterTheSecondRequest",
                    [](EmptyCaptionTest& t) {
                        RestoreWaitDialog dialog("127.0.0.9", t.resetParts({true, false, true}));
                        dialog.tick();
                        dialog.tick();
                        EXPECT_EQ(dialog.handshake().state(), ResetState::SecondSent);
                        dialog.show();
                        return t.namesOfBox(kCancelAfterSecond, [&] { dialog.cancelCommand(); });
                    },
                    Empty},
        CaptionCase{"ScanningDialog",
                    [](EmptyCaptionTest& t) {
                        ScanProgress progress;
                        ScanningDialog dialog(progress);
                        dialog.show();
                        return t.namesOnceManaged(&dialog);
                    },
                    Empty},
        // A box with a caption of its own reads as that caption: the names are read right.
        CaptionCase{"NoSelectionHasTheDefaultCaption",
                    [](EmptyCaptionTest& t) {
                        return t.namesOfBox("Please Selection Correct reset.", [&] {
                            MessageBoxService& boxes = *t.m_boxes;
                            boxes.show("Please Selection Correct reset.");
                        });
                    },
                    [] { return QtMessageBoxService::DefaultCaption(); }}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
