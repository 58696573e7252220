#include "ui/main_window/restore_command.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <cstring>
#include <functional>
#include <ostream>

#include "inventory/fleet_store.h"
#include "support/captured_log.h"
#include "support/device_field.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/reset_fakes.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/fake_question_box.h"
#include "ui/main_window/main_dialog.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/widgets/menu_mnemonics.h"
#include "ui/main_window/window_recording.h"
#include "ui/modal_helper.h"
#include "ui/reset/restore_wait_dialog.h"
#include "ui/ui_wait.h"

namespace {

DeviceInfo Device(const std::string& ip, const std::string& model) {
    DeviceInfo device;
    SetField(device.ip_address, ip);
    SetField(device.model, model);
    return device;
}

const std::string kConfirmation = "Confirm to restore the factory default settings?";

class RestoreCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window =
            std::make_unique<MainDialog>("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                                         [] { return std::vector<std::string>{"127.27.1.1"}; });
        RestoreWaitParts parts;
        parts.clock = m_clock;
        parts.probe = m_probe;
        parts.sender = m_sender;
        parts.questions = m_questions;
        parts.probeLog = m_log.file();
        m_window->restoreCommand().setParts(parts);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->addDevice(Device("127.27.1.2", "B-model"));
        m_window->addDevice(Device("127.27.1.3", "A-model"));
    }

    DeviceListCtrl* list() const { return m_window->deviceList(); }
    void clickRow(int row, Qt::MouseButton button = Qt::LeftButton) {
        const QPoint at = list()->visualRect(list()->model()->index(row, 1)).center();
        QTest::mouseClick(list()->viewport(), button, {}, at);
    }
    QStringList ipColumn() const {
        QStringList texts;
        for (int row = 0; row < list()->rowCount(); ++row) texts << list()->cellText(row, 2);
        return texts;
    }
    bool restoreEnabled() const {
        return m_window->findChild<QPushButton*>("restoreButton")->isEnabled();
    }

    // Closes the wait dialog once it is up, noting what it showed.
    void closeWaitDialogWhenUp() {
        WhenModal([this](QWidget* modal) {
            auto* wait = qobject_cast<RestoreWaitDialog*>(modal);
            if (!wait) return false;
            m_shownAddress = wait->handshake().deviceAddress();
            m_shownMessage = wait->findChild<QLabel*>("messageText")->text().toStdString();
            QTest::mouseClick(wait->findChild<QPushButton*>("noButton"), Qt::LeftButton);
            return true;
        });
    }

    ScopedWorkDir m_dir;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
    std::shared_ptr<FakeClock> m_clock = std::make_shared<FakeClock>(100);
    std::shared_ptr<ScriptedProbe> m_probe = std::make_shared<ScriptedProbe>(*m_clock);
    std::shared_ptr<RecordingSender> m_sender = std::make_shared<RecordingSender>(*m_clock);
    std::shared_ptr<FakeQuestionBox> m_questions = std::make_shared<FakeQuestionBox>();
    CapturedLog m_log;
    std::unique_ptr<MainDialog> m_window;
    std::string m_shownAddress;
    std::string m_shownMessage;
};

TEST_F(RestoreCommandTest, TheProductRunsOnTheRealPartsWithTheProbeOnStandardOutput) {
    MainDialog window("Korvadesk", m_boxes, std::make_shared<NoLauncher>(),
                      [] { return std::vector<std::string>{"127.27.1.1"}; });
    const RestoreWaitParts& parts = window.restoreCommand().parts();
    EXPECT_TRUE(parts.clock && parts.probe && parts.sender && parts.questions);
    EXPECT_EQ(parts.probeLog, stdout);
    EXPECT_EQ(parts.tickPeriodMs, 3000u);
    EXPECT_EQ(window.restoreCommand().resetTarget(), "");
}

TEST_F(RestoreCommandTest, DecliningTheConfirmationDoesNothingAtAll) {
    m_boxes->queueAnswer(MessageAnswer::No);
    m_window->restore();
    ASSERT_EQ(m_boxes->boxes().size(), 1u);
    EXPECT_EQ(m_boxes->boxes()[0].text, kConfirmation);
    EXPECT_EQ(m_boxes->boxes()[0].caption, std::optional<std::string>(""));
    EXPECT_EQ(m_boxes->boxes()[0].buttons, MessageButtons::YesNo);
    EXPECT_FALSE(restoreEnabled());
    EXPECT_TRUE(m_probe->calls.empty());
    EXPECT_TRUE(m_sender->sent.empty());
}

TEST_F(RestoreCommandTest, WithoutASelectionMarkItSaysSoAfterEnablingTheActionItems) {
    m_window->restore();
    ASSERT_EQ(m_boxes->boxes().size(), 2u);
    EXPECT_EQ(m_boxes->boxes()[0].text, kConfirmation);
    EXPECT_EQ(m_boxes->boxes()[1].text, "Please Selection Correct reset.");
    EXPECT_EQ(m_boxes->boxes()[1].caption, std::nullopt);
    EXPECT_EQ(m_boxes->boxes()[1].buttons, MessageButtons::Ok);
    EXPECT_TRUE(restoreEnabled());
    EXPECT_TRUE(m_window->actionItemsEnabled());
    EXPECT_TRUE(m_probe->calls.empty());
    EXPECT_TRUE(m_sender->sent.empty());
    EXPECT_EQ(m_window->restoreCommand().resetTarget(), "");
}

struct EntryCase {
    std::string name;
    std::function<void(RestoreCommandTest&, MainDialog&)> choose;
};

void PrintTo(const EntryCase& c, std::ostream* out) {
    *out << c.name;
}

class RestoreEntryTest : public RestoreCommandTest,
                         public ::testing::WithParamInterface<EntryCase> {
public:
    void rightClick(int row) { clickRow(row, Qt::RightButton); }
};

TEST_P(RestoreEntryTest, OpensTheWaitDialogOnTheMarkedRowsAddressAndLeavesTheListAlone) {
    // Sorted by model: the marked row is no longer the first record.
    QHeaderView* header = list()->header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(1) + 5, header->height() / 2));
    const QStringList before = ipColumn();
    ASSERT_EQ(before, (QStringList{"127.27.1.3", "127.27.1.2"}));
    clickRow(0);
    ASSERT_EQ(list()->selectionMark(), 0);

    m_probe->verdicts.push_back(false);  // silent: the dialog offers OK at once
    closeWaitDialogWhenUp();
    GetParam().choose(*this, *m_window);
    ASSERT_TRUE(WaitUntil([&] { return !m_shownAddress.empty(); }));
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));

    EXPECT_EQ(m_window->restoreCommand().resetTarget(), "127.27.1.3");
    EXPECT_EQ(m_shownAddress, "127.27.1.3");
    EXPECT_EQ(m_shownMessage,
              "127.27.1.3 restore to factory default settings is failed, please check the device "
              "and the host connection.");
    ASSERT_EQ(m_probe->calls.size(), 1u);
    EXPECT_EQ(m_probe->calls[0].target, "127.27.1.3");
    EXPECT_TRUE(m_sender->sent.empty());
    EXPECT_EQ(m_boxes->texts(), std::vector<std::string>{kConfirmation});
    EXPECT_EQ(ipColumn(), before);
    EXPECT_EQ(list()->selectionMark(), 0);

    // The reset is a run in the fleet database: its target and how the handshake ended.
    m_window->recording().flush();
    FleetStore::Opened opened = FleetStore::Open({(m_dir.stateDir() / "fleet.db").string(), true});
    ASSERT_TRUE(opened.store) << opened.message;
    const auto runs = opened.store->runs("", 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].started.kind, RunKind::Reset);
    EXPECT_NE(runs[0].end, 0);
    const auto run = opened.store->run(runs[0].id);
    ASSERT_TRUE(run);
    ASSERT_EQ(run->targets.size(), 1u);
    EXPECT_EQ(run->targets[0].address, "127.27.1.3");
    EXPECT_EQ(run->targets[0].status, "failed");
}

INSTANTIATE_TEST_SUITE_P(
    EntryPoints, RestoreEntryTest,
    ::testing::Values(EntryCase{"RestoreButton",
                                [](RestoreCommandTest&, MainDialog& w) {
                                    QTest::mouseClick(w.findChild<QPushButton*>("restoreButton"),
                                                      Qt::LeftButton);
                                }},
                      EntryCase{"ActionMenu",
                                [](RestoreCommandTest&, MainDialog& w) {
                                    auto* action = w.findChild<QAction*>("restoreAction");
                                    ASSERT_TRUE(action->isEnabled());
                                    action->trigger();
                                }},
                      EntryCase{"ContextMenu",
                                [](RestoreCommandTest& t, MainDialog& w) {
                                    static_cast<RestoreEntryTest&>(t).rightClick(0);
                                    QMenu* menu = w.contextMenu();
                                    ASSERT_TRUE(WaitUntil([&] { return menu->isVisible(); }));
                                    QAction* restore = menu->actions()[3];
                                    ASSERT_EQ(MnemonicFree(restore->text()), "Restore..");
                                    ASSERT_TRUE(restore->isEnabled());
                                    menu->close();
                                    restore->trigger();
                                }}),
    [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
