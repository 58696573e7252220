/*
 * Drives the fleet window through its own widgets, found by object name, against a store file
 * filled beforehand, and checks table, filters, sorting, CSV export, history dialog and summary
 * bars. The fixture records two rounds into the store and writes setup.ini, then open() builds a
 * window on both and waits until it has loaded. The tests change a filter, header or button and
 * read the result back from the window's table model, mostly as one column of cell texts. Messages
 * go to a recording box shared with the window, so a test can count them. The rounds have to be
 * recorded before the window opens.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inventory/fleet_store.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/fleet/fleet_history_dialog.h"
#include "ui/fleet/fleet_summary_bars.h"
#include "ui/fleet/fleet_table_model.h"
#include "ui/fleet/fleet_window.h"
#include "ui/ui_wait.h"
#include "ui/widgets/save_file_chooser.h"

namespace {

// Fills a fixed char array of a DeviceInfo. N is deduced from the array, so a pointer will not
// compile here.
template <std::size_t N>
void Set(char (&field)[N], const std::string& text) {
    // Zeroing first and copying at most N - 1 bytes keeps the field terminated. With N = 4 and
    // "KV-200" the field holds "KV-" and a zero; longer text is cut without a word.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N - 1, text.size()));
}

// Builds a device's answer with the fields these tests look at; the rest stay zero from the value
// initialisation. The model has a default because one device alone needs a special one.
DeviceInfo Reply(const std::string& address, const std::string& mac, const std::string& type,
                 const std::string& version, const std::string& model = "KV-200") {
    DeviceInfo d{};
    Set(d.ip_address, address);
    Set(d.mac_address, mac);
    Set(d.model, model);
    Set(d.product_type, type);
    Set(d.sw_version, version);
    Set(d.up_time, "100");
    return d;
}

Sighting Round(StoreTime time, std::vector<DeviceInfo> replies) {
    return {time, std::move(replies), {{{0x0A000000u, 0x0A0000FFu}}}, true};
}

// Stands in for the save dialog: it ignores parent and texts and answers at once with the path it
// was given, so an export runs without a user.
class FixedChooser final : public SaveFileChooser {
public:
    explicit FixedChooser(QString path) : m_path(std::move(path)) {}
    std::optional<QString> choose(QWidget*, const QString&, const QString&,
                                  const QString&) override {
        return m_path;
    }

private:
    QString m_path;
};

// Four devices: .1 on KV's SwVer, .2 behind it, .3 of a product type setup.ini does not
// configure and gone since the first round, .9 first seen in the last round.
class FleetWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ScopedWorkDir::writeFile(dir.root() / "setup.ini",
                                 "[KV]\r\nP_Type=1\r\nSwVer=1.4.10\r\n");
        // The store is a local of SetUp and goes out of scope before a test opens its window on
        // the same file. A failed assertion here keeps the test body from running.
        FleetStore::Opened opened = FleetStore::Open({storePath(), false});
        ASSERT_TRUE(opened.store) << opened.message;
        auto& store = *opened.store;
        const DeviceInfo a = Reply("10.0.0.1", "02:00:00:00:00:01", "KV", "1.4.10");
        // The version is one step behind if compared by numbers, and the model begins with "=" so
        // that the export test can see how such a cell is written.
        const DeviceInfo b = Reply("10.0.0.2", "02:00:00:00:00:02", "KV", "1.4.9", "=cmd|x");
        const DeviceInfo c = Reply("10.0.0.3", "02:00:00:00:00:03", "ZZ", "2.0");
        const DeviceInfo n = Reply("10.0.0.9", "02:00:00:00:00:09", "KV", "1.4.10");
        // The order and the 60 seconds between the rounds carry the states: c is missing from the
        // second round and so goes offline, n appears there first and so is new, a and b are in
        // both and so online.
        ASSERT_TRUE(store.recordSighting(Round(1800000000, {a, b, c})));
        ASSERT_TRUE(store.recordSighting(Round(1800000060, {a, b, n})));
    }

    std::string storePath() const { return (dir.root() / "fleet.db").string(); }

    // Opens the window on the fixture's store and setup.ini and returns once it has loaded, as the
    // model is filled by then. A load that does not end is reported as a failure, but the window
    // is still returned.
    std::unique_ptr<FleetWindow> open() {
        auto window = std::make_unique<FleetWindow>(RecordingChoice{storePath(), false},
                                                    ProfileFile((dir.root() / "setup.ini").string()),
                                                    boxes);
        window->show();
        EXPECT_TRUE(WaitUntil([&] { return window->loaded(); }));
        return window;
    }

    // The cells of one column, top to bottom.
    static std::vector<std::string> Column(const FleetTableModel& model, FleetColumn column) {
        // Reads the display text of the rows the model has at the moment. Filters and sorting show
        // up here directly, since they act on this model's own rows.
        std::vector<std::string> cells;
        for (int r = 0; r < model.rowCount(); ++r)
            cells.push_back(model.index(r, int(column)).data().toString().toStdString());
        return cells;
    }

    ScopedWorkDir dir;
    std::shared_ptr<RecordingMessageBox> boxes = std::make_shared<RecordingMessageBox>();
};

using Cells = std::vector<std::string>;

TEST_F(FleetWindowTest, EveryDeviceOfTheStoreWithItsStateAndVersionStanding) {
    auto window = open();
    const FleetTableModel& model = *window->model();
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(Column(model, FleetColumn::Address),
              (Cells{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.9"}));
    // The time in the offline text is that of the last round that saw the device, 08:00:00, not of
    // the round that missed it, 08:01:00.
    EXPECT_EQ(Column(model, FleetColumn::State),
              (Cells{"online", "online", "offline since 2027-01-15T08:00:00Z", "new"}));
    EXPECT_EQ(Column(model, FleetColumn::LastSeen),
              (Cells{"2027-01-15T08:01:00Z", "2027-01-15T08:01:00Z", "2027-01-15T08:00:00Z",
                     "2027-01-15T08:01:00Z"}));
    EXPECT_EQ(Column(model, FleetColumn::Mac),
              (Cells{"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03",
                     "02:00:00:00:00:09"}));
    EXPECT_EQ(Column(model, FleetColumn::ExpectedVersion), (Cells{"1.4.10", "1.4.10", "", "1.4.10"}));
    // 1.4.9 is behind 1.4.10 because the parts compare as numbers, 9 < 10; compared as text it
    // would be ahead. A type without an expected version gets a word of its own instead of yes or
    // no.
    EXPECT_EQ(Column(model, FleetColumn::Outdated), (Cells{"no", "yes", "unconfigured", "no"}));

    // Colour and icon where something needs a look; plain where all is well.
    const auto cell = [&](int row, FleetColumn column, int role) {
        return model.index(row, int(column)).data(role);
    };
    // An invalid QVariant for a role leaves the view with its default look, so "plain" is tested
    // as the absence of a value. Row 2 is the offline device, row 1 the outdated one.
    EXPECT_TRUE(cell(2, FleetColumn::State, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(cell(0, FleetColumn::State, Qt::ForegroundRole).isValid());
    EXPECT_TRUE(cell(1, FleetColumn::Outdated, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(cell(0, FleetColumn::Outdated, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(cell(1, FleetColumn::Outdated, Qt::DecorationRole).isNull());
    EXPECT_TRUE(cell(0, FleetColumn::Outdated, Qt::DecorationRole).isNull());

    // The bars: KV has two on SwVer and one behind; ZZ one offline.
    const auto& summary = window->findChild<FleetSummaryBars*>("fleetSummaryBars")->summary();
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].productType, "KV");
    EXPECT_EQ(summary[0].onExpected, 2u);
    EXPECT_EQ(summary[0].behind, 1u);
    EXPECT_EQ(summary[0].offline, 0u);
    EXPECT_EQ(summary[1].productType, "ZZ");
    // The ZZ device is offline and also unconfigured, yet it counts as offline alone. A device
    // lands in one part of its bar, so the parts add up to the number of devices.
    EXPECT_EQ(summary[1].offline, 1u);
    EXPECT_EQ(summary[1].unconfigured, 0u);
}

TEST_F(FleetWindowTest, FiltersNarrowTheRowsAndCombine) {
    auto window = open();
    const FleetTableModel& model = *window->model();
    auto* state = window->findChild<QComboBox*>("stateFilter");
    auto* type = window->findChild<QComboBox*>("productTypeFilter");
    auto* outdated = window->findChild<QCheckBox*>("outdatedOnly");
    auto* search = window->findChild<QLineEdit*>("fleetSearch");
    ASSERT_TRUE(state && type && outdated && search);

    // Entries are picked by their text, so the test does not depend on their order. Only index 0
    // is taken as fixed: it is the entry that filters nothing.
    state->setCurrentIndex(state->findText("Offline"));
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.3"}));
    state->setCurrentIndex(state->findText("New"));
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.9"}));
    state->setCurrentIndex(0);

    ASSERT_EQ(type->count(), 3);  // all, KV, ZZ
    type->setCurrentIndex(type->findText("KV"));
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.1", "10.0.0.2", "10.0.0.9"}));
    outdated->setChecked(true);
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.2"}));
    outdated->setChecked(false);
    type->setCurrentIndex(0);

    // Any visible cell, without regard to case; not across two cells.
    QTest::keyClicks(search, "zz");
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.3"}));
    search->setText("OFFLINE SINCE 2027");
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.3"}));
    search->setText(":09");
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.9"}));
    search->setText("1.4.10KV");
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(FleetWindowTest, TheHeaderSortsEachColumnBothWays) {
    auto window = open();
    const FleetTableModel& model = *window->model();
    auto* table = window->findChild<QTableView*>("fleetTable");
    ASSERT_TRUE(table);
    struct Case {
        FleetColumn column;
        Qt::SortOrder order;
        Cells addresses;
    };
    // Rows with equal keys come out by rising address, whatever the sort before and even when the
    // column is descending: the last case gives .3 for ZZ, then .1, .2, .9 for KV. Outdated sorts
    // by urgency and not by its text: yes, no, then unconfigured.
    const Case cases[] = {
        {FleetColumn::Address, Qt::DescendingOrder, {"10.0.0.9", "10.0.0.3", "10.0.0.2", "10.0.0.1"}},
        // Online, then new, then offline.
        {FleetColumn::State, Qt::AscendingOrder, {"10.0.0.1", "10.0.0.2", "10.0.0.9", "10.0.0.3"}},
        // 1.4.9 before 1.4.10 as numbers go, then 2.0.
        {FleetColumn::Version, Qt::AscendingOrder, {"10.0.0.2", "10.0.0.1", "10.0.0.9", "10.0.0.3"}},
        {FleetColumn::LastSeen, Qt::AscendingOrder, {"10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.9"}},
        {FleetColumn::Outdated, Qt::AscendingOrder, {"10.0.0.2", "10.0.0.1", "10.0.0.9", "10.0.0.3"}},
        {FleetColumn::ProductType, Qt::DescendingOrder, {"10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.9"}},
    };
    for (const Case& c : cases) {
        // The cases run on one window, so each sort starts from the order the previous one left.
        // The column number is printed to tell which case failed.
        table->sortByColumn(int(c.column), c.order);
        EXPECT_EQ(Column(model, FleetColumn::Address), c.addresses) << int(c.column);
    }
    // A filter keeps the order chosen.
    window->findChild<QLineEdit*>("fleetSearch")->setText("1.4.");
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.1", "10.0.0.2", "10.0.0.9"}));
}

TEST_F(FleetWindowTest, ExportWritesWhatIsShownAsCsv) {
    auto window = open();
    const QString path = QString::fromStdString((dir.root() / "out.csv").string());
    window->setSaveFileChooser(std::make_shared<FixedChooser>(path));
    window->findChild<QCheckBox*>("outdatedOnly")->setChecked(true);
    window->findChild<QPushButton*>("fleetExportButton")->click();
    // The file is compared byte for byte, CRLF line ends included. The model "=cmd|x" gets a
    // leading apostrophe, because a spreadsheet would otherwise take a cell that begins with "="
    // for a formula. The site is the default one, as the fixture's store was opened without naming
    // a site.
    EXPECT_EQ(ScopedWorkDir::readFile(path.toStdString()),
              "State,Last Seen,IP Address,MAC Address,Model,Product Type,Version,"
              "Expected Version,Outdated,Site\r\n"
              "online,2027-01-15T08:01:00Z,10.0.0.2,02:00:00:00:00:02,'=cmd|x,KV,1.4.9,1.4.10,"
              "yes," + DefaultSiteName() + "\r\n");
    EXPECT_TRUE(boxes->boxes().empty());

    // A file that cannot be written says so.
    window->setSaveFileChooser(std::make_shared<FixedChooser>(
        QString::fromStdString((dir.root() / "missing" / "out.csv").string())));
    window->findChild<QPushButton*>("fleetExportButton")->click();
    ASSERT_EQ(boxes->boxes().size(), 1u);
    EXPECT_NE(boxes->boxes()[0].text.find("Could not save the list to"), std::string::npos);
}

TEST_F(FleetWindowTest, DoubleClickOpensTheDevicesHistory) {
    auto window = open();
    auto* table = window->findChild<QTableView*>("fleetTable");
    table->sortByColumn(int(FleetColumn::Address), Qt::AscendingOrder);
    const QModelIndex third = window->model()->index(2, 0);  // 10.0.0.3, gone
    // The signal is emitted directly, which spares the test from finding the row's pixels. Sorting
    // by address beforehand is what makes row 2 the device 10.0.0.3.
    emit table->doubleClicked(third);
    auto* dialog = window->findChild<FleetHistoryDialog*>("fleetHistoryDialog");
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isModal());
    auto* changes = dialog->findChild<QTreeWidget*>("historyChanges");
    QStringList fields;
    // Column 1 names the field that changed and column 3 holds its new value, so a change reads as
    // "state:offline".
    for (int i = 0; i < changes->topLevelItemCount(); ++i)
        fields << changes->topLevelItem(i)->text(1) + ":" + changes->topLevelItem(i)->text(3);
    EXPECT_TRUE(fields.contains("state:new")) << fields.join(' ').toStdString();
    EXPECT_TRUE(fields.contains("state:offline")) << fields.join(' ').toStdString();
    // The device was there in the first round and gone in the second, which makes a single stretch
    // of presence.
    EXPECT_EQ(dialog->findChild<QTreeWidget*>("historyPresence")->topLevelItemCount(), 1);
}

// A second site whose device has the MAC of this site's 10.0.0.1 (a MAC is unique per site
// only), on another version.
TEST_F(FleetWindowTest, EverySiteWithItsColumnFilterAndBars) {
    {
        // The same file is opened again under another site name, in a block of its own so that
        // this store is gone before the window opens. The second round finds the same MAC at a new
        // address, which is a move of one device and not a second device.
        FleetStore::Opened south = FleetStore::Open({storePath(), false, "south"});
        ASSERT_TRUE(south.store) << south.message;
        ASSERT_TRUE(south.store->recordSighting(
            Round(1800000100, {Reply("10.0.0.1", "02:00:00:00:00:01", "KV", "1.4.9")})));
        ASSERT_TRUE(south.store->recordSighting(
            Round(1800000200, {Reply("10.0.0.5", "02:00:00:00:00:01", "KV", "1.4.9")})));
    }
    const std::string here = DefaultSiteName();
    // If the default site were also called "south", the two devices with the same MAC would fall
    // into one site and the counts below would not hold.
    ASSERT_NE(here, "south");
    auto window = open();
    FleetTableModel& model = *window->model();
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(model.headerData(int(FleetColumn::Site), Qt::Horizontal, Qt::DisplayRole).toString(),
              "Site");
    EXPECT_EQ(Column(model, FleetColumn::Site), (Cells{here, here, here, "south", here}));

    auto* sites = window->findChild<QComboBox*>("siteFilter");
    ASSERT_EQ(sites->count(), 3);  // every site, then each
    sites->setCurrentIndex(sites->findText("south"));
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.5"}));
    // With the search: the site's name is a cell like any other.
    sites->setCurrentIndex(0);
    window->findChild<QLineEdit*>("fleetSearch")->setText("SOUTH");
    EXPECT_EQ(Column(model, FleetColumn::Address), (Cells{"10.0.0.5"}));
    window->findChild<QLineEdit*>("fleetSearch")->clear();

    auto* table = window->findChild<QTableView*>("fleetTable");
    table->sortByColumn(int(FleetColumn::Site), Qt::DescendingOrder);
    EXPECT_EQ(Column(model, FleetColumn::Site).front(), std::max<std::string>(here, "south"));

    auto* bars = window->findChild<FleetSummaryBars*>("fleetSummaryBars");
    ASSERT_EQ(bars->summary().size(), 2u);  // KV and ZZ, every site together
    // Three KV devices of this site and one of south: 3 + 1 = 4.
    EXPECT_EQ(bars->summary()[0].total(), 4u);
    window->findChild<QCheckBox*>("barsBySite")->setChecked(true);
    std::vector<std::string> split;
    for (const FleetTypeSummary& s : bars->summary())
        split.push_back(s.site + "/" + s.productType + "=" + std::to_string(s.onExpected) + "," +
                        std::to_string(s.behind) + "," + std::to_string(s.offline) + "," +
                        std::to_string(s.unconfigured));
    // The numbers are on the expected version, behind, offline, unconfigured. South's device on
    // 1.4.9 is behind, so it reads 0,1,0,0.
    std::vector<std::string> expected{here + "/KV=2,1,0,0", here + "/ZZ=0,0,1,0", "south/KV=0,1,0,0"};
    // Bars are ordered by site name, and the default name may sort after "south". Rotating by two
    // then moves south's entry to the front: south/KV, here/KV, here/ZZ.
    if (here > "south") std::rotate(expected.begin(), expected.begin() + 2, expected.end());
    EXPECT_EQ(split, expected);
    EXPECT_EQ(FleetSummaryBars::BarName(bars->summary()[here > "south" ? 0 : 2]), "south: KV");
    window->findChild<QCheckBox*>("barsBySite")->setChecked(false);
    EXPECT_EQ(bars->summary().size(), 2u);

    // The history of south's device is south's: its own two addresses, not the other's rounds.
    sites->setCurrentIndex(sites->findText("south"));
    emit table->doubleClicked(model.index(0, 0));
    auto* dialog = window->findChild<FleetHistoryDialog*>("fleetHistoryDialog");
    ASSERT_TRUE(dialog);
    auto* changes = dialog->findChild<QTreeWidget*>("historyChanges");
    QStringList fields;
    for (int i = 0; i < changes->topLevelItemCount(); ++i)
        fields << changes->topLevelItem(i)->text(1) + ":" + changes->topLevelItem(i)->text(3);
    EXPECT_TRUE(fields.contains("address:10.0.0.5")) << fields.join(' ').toStdString();
    EXPECT_FALSE(fields.contains("state:offline")) << fields.join(' ').toStdString();
    EXPECT_EQ(fields.filter("state:new").size(), 1) << fields.join(' ').toStdString();
}

TEST_F(FleetWindowTest, ViewFleetOpensOneWindowOfItsOwn) {
    QWidget main;
    auto* bar = new QMenuBar(&main);
    bar->addMenu("Help");
    // The menu bar already has Help; the new menu is expected after it, as the last of two.
    AddFleetMenu(bar, &main, boxes);
    ASSERT_EQ(bar->actions().size(), 2);
    auto* view = bar->findChild<QMenu*>("viewMenu");
    ASSERT_TRUE(view);
    EXPECT_EQ(bar->actions().last()->menu(), view);
    QAction* fleet = view->findChild<QAction*>("fleetAction");
    ASSERT_TRUE(fleet);
    // Triggered twice on purpose: the second time must come back to the window that is already
    // there.
    fleet->trigger();
    fleet->trigger();
    const auto windows = main.findChildren<FleetWindow*>();
    ASSERT_EQ(windows.size(), 1);
    // The window is a child of main, and so is destroyed with it, but still a top-level window
    // that does not block main.
    EXPECT_TRUE(windows[0]->isWindow());
    EXPECT_FALSE(windows[0]->isModal());
    // Lets the load finish before main goes out of scope and takes the window with it.
    EXPECT_TRUE(WaitUntil([&] { return windows[0]->loaded(); }));
}

}  // namespace
