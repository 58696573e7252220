// The Fleet window under a real window manager with "Refresh every 5 s" clicked through the X
// server, while a stand-in device on 127.143.0.3 goes down and comes back: its row turns
// offline and then online again, the other device's row stays online, and nothing of the
// list is reset on the way. Loopback only.

#include <gtest/gtest.h>
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QProcess>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "support/device_fleet.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/fleet_window.h"
#include "ui/ui_wait.h"
#include "watch/fleet_refresh_setting.h"
#include "x_session.h"

namespace {

constexpr int kManageWaitMs = 10000;
// Offline takes three silent rounds of 5 s; back, one round.
constexpr int kStateWaitMs = 45000;
constexpr std::uint32_t kNormalState = 1;  // ICCCM WM_STATE

// True only for exit code 0. QProcess::execute blocks until the program ends and returns a
// negative number when it cannot be started, so a machine without xdotool also gives false, which
// SetUp turns into a skip.
bool Xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// Aims 8 pixels in from the left edge at half height, because a check box can be wider than its
// label and a click on its centre could then miss the part that toggles. The point is relative to
// the top-level window, so it holds wherever the window manager has placed that window.
bool RealClick(QWidget* widget) {
    const QPoint at = widget->mapTo(widget->window(), QPoint(8, widget->height() / 2));
    return Xdotool({"mousemove", "--window", QString::number(widget->window()->winId()),
                    QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

class FleetLiveRefreshX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        XSession* session = CurrentXSession();
        if (!session || !session->running())
            GTEST_SKIP() << (session ? session->whyNot() : std::string("no X session"));
        if (!Xdotool({"version"}))
            GTEST_SKIP() << "xdotool is not installed (scripts/install-deps.sh)";
        m_reader = std::make_unique<XPropertyReader>(session->display());
        ASSERT_TRUE(m_reader->connected());
        ScopedWorkDir::writeFile(m_dir.root() / "setup.ini",
                                 "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\n"
                                 "StartIP=127.143.0.2\r\nEndIP=127.143.0.4\r\n"
                                 "LOCALIP_INTERFACE=127.143.0.1\r\n");
    }

    // WM_STATE alone is not enough for a click to land, so the window must also be viewable. The
    // state is the first 32-bit value of the property; a shorter reply counts as not managed, and
    // memcpy avoids reading the bytes through a pointer that may be misaligned.
    bool managed(QWidget* window) {
        const auto state = m_reader->property(xcb_window_t(window->winId()), "WM_STATE");
        if (!state || state->size() < sizeof(std::uint32_t)) return false;
        std::uint32_t value = 0;
        std::memcpy(&value, state->data(), sizeof value);
        return value == kNormalState && m_reader->viewable(xcb_window_t(window->winId()));
    }

    // Gives the displayed text of the State column, or an empty string while no row has the
    // address, so a wait on it simply goes on until the row appears.
    static std::string stateOf(const FleetTableModel& model, const std::string& address) {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.rowAt(r).cell(FleetColumn::Address) == address)
                return model.index(r, int(FleetColumn::State)).data().toString().toStdString();
        return {};
    }

    // Outlives the window, which is local to the test body and keeps its fleet.db and setup.ini
    // paths in here.
    ScopedWorkDir m_dir;
    std::unique_ptr<XPropertyReader> m_reader;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
};

TEST_F(FleetLiveRefreshX11Test, RowsTurnOfflineAndBackOnlineAsTheDeviceGoesAndComes) {
    DeviceFleet steady("127.143.0.2");
    // Held by pointer so that the test can end this device and start it again at the same address,
    // while the other one runs throughout as the control.
    auto leaving = std::make_unique<DeviceFleet>("127.143.0.3");
    FleetWindow window(RecordingChoice{(m_dir.root() / "fleet.db").string(), false},
                       ProfileFile((m_dir.root() / "setup.ini").string()), m_boxes);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return managed(&window) && window.loaded(); }, kManageWaitMs))
        << "the Fleet window was never managed";

    auto* refresh = window.findChild<QCheckBox*>("fleetRefresh");
    auto* seconds = window.findChild<QSpinBox*>("fleetRefreshSeconds");
    ASSERT_TRUE(refresh && seconds);
    // Set before the box is ticked, so that the refresh starts with the 5 s that kStateWaitMs is
    // reckoned from.
    seconds->setValue(5);
    ASSERT_TRUE(RealClick(refresh));
    ASSERT_TRUE(WaitUntil([&] { return refresh->isChecked(); }, kManageWaitMs))
        << "the click never reached the check box";
    EXPECT_TRUE(window.refreshing());

    const FleetTableModel& model = *window.model();
    // Attached only once the window has loaded, so a reset made by the first load is not counted;
    // from here on the count must stay at 0.
    QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return stateOf(model, "127.143.0.2") == "online" &&
                   stateOf(model, "127.143.0.3") == "online";
        },
        kStateWaitMs))
        << stateOf(model, "127.143.0.3");

    leaving.reset();
    // rfind with position 0 tests for a prefix, since the text after "offline since " varies.
    // Three rounds of 5 s make about 15 s, a third of the time allowed.
    ASSERT_TRUE(
        WaitUntil([&] { return stateOf(model, "127.143.0.3").rfind("offline since ", 0) == 0; },
                  kStateWaitMs))
        << stateOf(model, "127.143.0.3");
    EXPECT_EQ(stateOf(model, "127.143.0.2"), "online");

    leaving = std::make_unique<DeviceFleet>("127.143.0.3");
    ASSERT_TRUE(WaitUntil([&] { return stateOf(model, "127.143.0.3") == "online"; }, kStateWaitMs))
        << stateOf(model, "127.143.0.3");
    EXPECT_EQ(stateOf(model, "127.143.0.2"), "online");
    EXPECT_EQ(reset.count(), 0);
    EXPECT_TRUE(m_boxes->texts().empty());

    // Closed as a pager or the title bar's button asks the window manager: the rounds end.
    m_reader->sendClientMessage(xcb_window_t(window.winId()), "_NET_CLOSE_WINDOW", {0, 2, 0, 0, 0},
                                true);
    ASSERT_TRUE(WaitUntil([&] { return !window.refreshing(); }, kManageWaitMs));
    // Closing ends the rounds but must leave the stored setting on, so it is read back from the
    // file rather than from the window.
    EXPECT_TRUE(ReadFleetRefreshSetting(ProfileFile((m_dir.root() / "setup.ini").string())).on);
}

}  // namespace
