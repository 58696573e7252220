// The Fleet window's model taking the fleet read again after each round, on a real store in
// a temporary folder: only what changed is signalled (never a reset), rows come, go and
// move where the filter and the sort put them, and the selection stays on its devices.
// Then the window's "Refresh every N s" against stand-ins on 127.142.0.x.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"
#include "support/device_fleet.h"
#include "support/no_launcher.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/fleet_window.h"
#include "ui/main_window/main_dialog.h"
#include "ui/ui_wait.h"
#include "watch/fleet_live_refresh.h"
#include "watch/fleet_refresh_setting.h"

namespace {

// Fills a fixed char field. N comes from the array itself; at most N - 1 characters are copied
// over the zeros, so the text always ends in a zero and a longer one is cut: "abcdef" in a field
// of 4 becomes "abc".
template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

DeviceInfo Reply(int host, const std::string& version = "1.4.10") {
    DeviceInfo d{};
    Set(d.ip_address, "10.0.0." + std::to_string(host));
    Set(d.mac_address,
        "02:00:00:00:00:" + std::string(host < 10 ? "0" : "") + std::to_string(host));
    Set(d.model, "KV-200");
    Set(d.product_type, "KV");
    Set(d.sw_version, version);
    Set(d.up_time, "100");
    return d;
}

// The store's key for a device, taken from the same field that Reply() fills, so that tests can
// name rows by host number.
std::string Mac(int host) {
    return FieldText(Reply(host).mac_address);
}

class FleetLiveRowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The section name matches the product type in Reply(), which makes 1.4.10 the version
        // these devices are measured against.
        ScopedWorkDir::writeFile(dir.root() / "setup.ini", "[KV]\r\nP_Type=1\r\nSwVer=1.4.10\r\n");
        FleetStore::Opened opened = FleetStore::Open({(dir.root() / "fleet.db").string(), false});
        ASSERT_TRUE(opened.store) << opened.message;
        store = std::move(opened.store);
        // Two rounds: 1, 3, 5, 7 online.
        round({1, 3, 5, 7});
        round({1, 3, 5, 7});
        // The first load uses setRows(). The tests pass later reads to updateRows(), whose signals
        // they count.
        model.setRows(read());
        view.setModel(&model);
        // Selections are whole rows, which selectedRows() relies on: it returns only rows selected
        // in all their columns.
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    }

    // A round in which these hosts answer (and the others of 10.0.0.0/24 are gone).
    void round(const std::vector<int>& hosts) {
        Sighting s{m_time += 60, {}, {{{0x0A000000u, 0x0A0000FFu}}}, true};
        for (const int host : hosts) s.replies.push_back(Reply(host));
        ASSERT_TRUE(store->recordSighting(s));
    }

    // A read is a fixed picture of the store and of setup.ini. Later changes to either reach the
    // model only through another read().
    std::shared_ptr<const FleetRows> read() {
        return std::make_shared<const FleetRows>(
            store->devices({}),
            ProductTypeVersions(ProfileFile((dir.root() / "setup.ini").string())));
    }

    std::vector<std::string> shownKeys() const {
        std::vector<std::string> keys;
        for (int r = 0; r < model.rowCount(); ++r) keys.push_back(model.rowAt(r).key);
        return keys;
    }
    // What a fresh model with the same filter and sort would show.
    std::vector<std::string> freshKeys(const std::shared_ptr<const FleetRows>& rows) const {
        std::vector<std::string> keys;
        // Filters and sorts the whole read in one go, without the model's step by step update, so
        // a row the update left in the wrong place shows as a difference.
        for (const std::size_t i : rows->view(model.filter(), model.sortOrder()))
            keys.push_back(rows->row(i).key);
        return keys;
    }
    // Collects keys and not row numbers, since the rows move while the devices stay the same.
    std::set<std::string> selectedKeys() const {
        std::set<std::string> keys;
        for (const QModelIndex& index : view.selectionModel()->selectedRows())
            keys.insert(model.rowAt(index.row()).key);
        return keys;
    }
    // Adds to the selection without clearing it, so two calls select two devices. A host the
    // filter hides is not found and selects nothing.
    void select(int host) {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.rowAt(r).key == Mac(host))
                view.selectionModel()->select(
                    model.index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::string stateOf(int host) const {
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.rowAt(r).key == Mac(host))
                return model.index(r, int(FleetColumn::State)).data().toString().toStdString();
        return "(not shown)";
    }

    // Members go in reverse order: the view before its model, and the store before the folder that
    // holds its database.
    ScopedWorkDir dir;
    std::unique_ptr<FleetStore> store;
    FleetTableModel model;
    QTableView view;
    StoreTime m_time = 1800000000;
};

TEST_F(FleetLiveRowsTest, ARoundRepaintsOnlyTheRowsThatChanged) {
    // Follows every signal of the model and checks that the model agrees with it. With Fatal the
    // program stops at the first contradiction.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    select(3);
    // 3 answers on another version, the watcher finds 5 gone; 1 and 7 are not heard of.
    m_time += 60;
    // This sighting names no range, so it says nothing about devices that are silent. That is why
    // 1 and 7 stay as they are, and 5 has to be marked offline separately.
    ASSERT_TRUE(store->recordSighting({m_time, {Reply(3, "1.4.9")}, {}, false}));
    ASSERT_TRUE(store->markOffline({Mac(5)}, m_time));
    // The spies start after the store has changed and before updateRows(), so they count the
    // signals of that one call.
    QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.updateRows(read());

    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(removed.count(), 0);
    // Rows 1 (10.0.0.3) and 2 (10.0.0.5), adjacent in address order: one block.
    // (A device that answers changes too: its Last Seen.)
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 1);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 2);
    // rfind() with position 0 can match only at the start, so this tests the prefix and leaves the
    // time after it open.
    EXPECT_EQ(stateOf(5).rfind("offline since ", 0), 0u) << stateOf(5);
    // 1.4.9 is older than 1.4.10 when the parts are compared as numbers; compared as text it would
    // come out newer.
    EXPECT_EQ(model.index(1, int(FleetColumn::Outdated)).data().toString(), "yes");
    EXPECT_EQ(selectedKeys(), (std::set<std::string>{Mac(3)}));

    // A round in which nothing changes signals nothing.
    QSignalSpy quiet(&model, &QAbstractItemModel::dataChanged);
    // read() makes a new object with the same content, so the model has to compare the rows and
    // not the pointers.
    model.updateRows(read());
    EXPECT_EQ(quiet.count(), 0);
}

TEST_F(FleetLiveRowsTest, NewDevicesAreInsertedAndForgottenOnesRemovedWhereTheOrderHasThem) {
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    select(5);
    select(7);
    round({1, 2, 3, 4, 5, 7, 9});
    // Comes after the round, in which 3 answered: the other way round, its answer would have put
    // it back into the store.
    ASSERT_TRUE(store->forget(Mac(3)));
    QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const auto rows = read();
    model.updateRows(rows);

    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(removed.count(), 1);
    // 2 and 4 (one block after 3 went), 9 at the end.
    EXPECT_EQ(inserted.count(), 2);
    EXPECT_EQ(shownKeys(), freshKeys(rows));
    EXPECT_EQ(shownKeys(),
              (std::vector<std::string>{Mac(1), Mac(2), Mac(4), Mac(5), Mac(7), Mac(9)}));
    EXPECT_EQ(selectedKeys(), (std::set<std::string>{Mac(5), Mac(7)}));
}

TEST_F(FleetLiveRowsTest, TheFilterAndTheSortFollowTheDevicesAsTheyGoAndCome) {
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    FleetFilter online;
    online.state = StoredState::Online;
    model.setFilter(online);
    model.sort(int(FleetColumn::Address), Qt::DescendingOrder);
    ASSERT_EQ(shownKeys(), (std::vector<std::string>{Mac(7), Mac(5), Mac(3), Mac(1)}));
    select(1);

    // 5 leaves the filter's rows.
    round({1, 3, 7});
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    auto rows = read();
    // 5 did not answer and is now offline, so under the online filter its row is removed although
    // the store still has the device.
    model.updateRows(rows);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(shownKeys(), freshKeys(rows));

    // Every state, sorted by state: 5 back online moves up among the online ones.
    model.setFilter({});
    model.sort(int(FleetColumn::State), Qt::AscendingOrder);
    select(1);
    // 5 can be selected only now, since the filter hid it before.
    select(5);
    const std::set<std::string> chosen = selectedKeys();
    ASSERT_EQ(chosen, (std::set<std::string>{Mac(1), Mac(5)}));
    // Ascending order puts online before offline, so the one offline device is last. This gives
    // the next update something to move.
    ASSERT_EQ(shownKeys().back(), Mac(5));
    round({1, 3, 5, 7});
    QSignalSpy reset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    rows = read();
    model.updateRows(rows);
    EXPECT_EQ(reset.count(), 0);
    // The move is signalled as one layout change. Taking the row out and putting it in again would
    // have dropped its selection.
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(shownKeys(), freshKeys(rows));
    EXPECT_NE(shownKeys().back(), Mac(5));
    EXPECT_EQ(selectedKeys(), chosen);
    EXPECT_EQ(stateOf(5), "online");
}

TEST_F(FleetLiveRowsTest, ASortKeepsTheSelectionOnItsDevices) {
    select(3);
    // Turning the order round moves host 3 from row 1 to row 2. A selection that stayed on row 1
    // would now be on host 5.
    model.sort(int(FleetColumn::Address), Qt::DescendingOrder);
    EXPECT_EQ(selectedKeys(), (std::set<std::string>{Mac(3)}));
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 1);
}

// The window itself: the choice is saved, the rounds turn rows online, closing stops them.
class FleetWindowRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScopedWorkDir::writeFile(setupPath(),
                                 "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.142.0.2"
                                 "\r\nEndIP=127.142.0.5\r\nLOCALIP_INTERFACE=127.142.0.1\r\n");
    }
    std::string setupPath() const { return (dir.root() / "setup.ini").string(); }

    std::unique_ptr<FleetWindow> open() {
        auto window = std::make_unique<FleetWindow>(
            RecordingChoice{(dir.root() / "fleet.db").string(), false}, ProfileFile(setupPath()),
            boxes);
        // Rounds every 200 ms replace the setting in seconds, whose smallest value is 5. The
        // adjustment is set before show(), because a window whose saved setting is on begins
        // refreshing without a click.
        window->setRefreshAdjustment([](FleetLiveRefreshOptions& options) {
            options.every = std::chrono::milliseconds(200);
            options.sweep.arpRate = -1;
        });
        window->show();
        // Loading goes on after show(), so a test may read the rows only once loaded() holds.
        EXPECT_TRUE(WaitUntil([&] { return window->loaded(); }));
        return window;
    }
    int shownOnline(const FleetWindow& window) const {
        int online = 0;
        for (int r = 0; r < window.model()->rowCount(); ++r)
            if (window.model()->rowAt(r).state == StoredState::Online) ++online;
        return online;
    }

    ScopedWorkDir dir;
    std::shared_ptr<RecordingMessageBox> boxes = std::make_shared<RecordingMessageBox>();
};

TEST_F(FleetWindowRefreshTest, OffByDefaultThenSavedAndRunUntilTheWindowCloses) {
    DeviceFleet devices("127.142.0.2-127.142.0.4");
    auto window = open();
    auto* on = window->findChild<QCheckBox*>("fleetRefresh");
    auto* seconds = window->findChild<QSpinBox*>("fleetRefreshSeconds");
    ASSERT_TRUE(on && seconds);
    EXPECT_FALSE(on->isChecked());
    EXPECT_FALSE(window->refreshing());
    EXPECT_EQ(seconds->minimum(), 5);
    EXPECT_EQ(seconds->maximum(), 3600);
    EXPECT_EQ(window->model()->rowCount(), 0);

    // The seconds are set while refreshing is still off. The file is read after the click and has
    // to hold both the switch and the 7.
    seconds->setValue(7);
    on->click();
    EXPECT_TRUE(window->refreshing());
    const FleetRefreshSetting saved = ReadFleetRefreshSetting(ProfileFile(setupPath()));
    EXPECT_TRUE(saved.on);
    EXPECT_EQ(saved.seconds, 7);

    // Started once the window has loaded, so a reset from the first load is not counted. The three
    // rows have to arrive in the empty table without one.
    QSignalSpy reset(window->model(), &QAbstractItemModel::modelAboutToBeReset);
    ASSERT_TRUE(WaitUntil([&] { return shownOnline(*window) == 3; }, 20000));
    EXPECT_EQ(reset.count(), 0);
    EXPECT_TRUE(boxes->texts().empty());

    window->close();
    // The window is closed but not yet destroyed, so it is close() that ends the rounds, not the
    // destructor.
    EXPECT_FALSE(window->refreshing());
    // Still on for the next time the window opens.
    EXPECT_TRUE(ReadFleetRefreshSetting(ProfileFile(setupPath())).on);
    window.reset();

    // A new window on the same file: it takes the saved switch and refreshes at once. Switching it
    // off by a click is saved, unlike closing the window.
    auto again = open();
    EXPECT_TRUE(again->findChild<QCheckBox*>("fleetRefresh")->isChecked());
    EXPECT_TRUE(again->refreshing());
    again->findChild<QCheckBox*>("fleetRefresh")->click();
    EXPECT_FALSE(again->refreshing());
    EXPECT_FALSE(ReadFleetRefreshSetting(ProfileFile(setupPath())).on);
}

TEST_F(FleetWindowRefreshTest, DiscoveryThatCannotStartTurnsItOffWithItsMessage) {
    ScopedWorkDir::writeFile(setupPath(),
                             "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.142.0.2\r\n"
                             "EndIP=127.142.0.5\r\nLOCALIP_INTERFACE=\r\n[Fleet Window]\r\n"
                             "Refresh=1\r\nRefreshSeconds=5\r\n");
    // Refresh=1 is already in the file, so the rounds try to start as the window opens and no
    // click is needed.
    auto window = open();
    auto* on = window->findChild<QCheckBox*>("fleetRefresh");
    ASSERT_TRUE(WaitUntil([&] { return !on->isChecked(); }));
    EXPECT_FALSE(window->refreshing());
    // Exactly one message: with the refresh switched off, later rounds cannot repeat it.
    EXPECT_EQ(boxes->texts(),
              (std::vector<std::string>{"Please set local IP interface in the unicast mode."}));
}

// The window closed with the application while its rounds run: the watch ends and is
// recorded as ended before the main window is gone.
TEST_F(FleetWindowRefreshTest, TheMainWindowGoingEndsTheRoundsOfItsFleetWindow) {
    DeviceFleet devices("127.142.0.2");
    ScopedWorkDir::writeFile(
        setupPath(),
        "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.142.0.2\r\n"
        "EndIP=127.142.0.3\r\nLOCALIP_INTERFACE=127.142.0.1\r\n[Fleet Window]\r\n"
        "Refresh=1\r\nRefreshSeconds=5\r\n");
    // The fleet window is opened through the main window here, so the 200 ms adjustment of open()
    // does not apply and the saved 5 seconds do.
    auto window = std::make_unique<MainDialog>("Korvadesk", boxes, std::make_shared<NoLauncher>(),
                                               [] { return std::vector<std::string>{}; });
    window->show();
    window->findChild<QAction*>("fleetAction")->trigger();
    // Found as a child of the main window, which deletes it. The pointer must not be used after
    // window.reset().
    auto* fleet = window->findChild<FleetWindow*>("fleetWindow");
    ASSERT_TRUE(fleet);
    ASSERT_TRUE(fleet->refreshing());
    QSignalSpy rounds(fleet, &FleetWindow::rowsRefreshed);
    // One finished round makes sure that the watch is really running before the main window goes.
    ASSERT_TRUE(WaitUntil([&] { return rounds.count() > 0; }, 20000));
    window.reset();

    // Opened only after the window is gone, so what is read here is what the closing left in the
    // store.
    FleetStore::Opened opened = FleetStore::Open({DefaultFleetStorePath(), true});
    ASSERT_TRUE(opened.store) << opened.message;
    std::size_t watches = 0;
    for (const StoredRun& run : opened.store->runs("", 0)) {
        if (run.started.kind != RunKind::Watch) continue;
        ++watches;
        // An end of 0 marks a run that has not ended.
        EXPECT_NE(run.end, 0) << "a watch left running";
    }
    // However many rounds there were, they belong to one recorded watch.
    EXPECT_EQ(watches, 1u);
    EXPECT_TRUE(boxes->texts().empty());
}

}  // namespace
