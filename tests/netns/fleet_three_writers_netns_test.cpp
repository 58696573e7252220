// Three programs write one fleet database at once, as an operator's desk has them: the
// window's Scan (driven offscreen, three times over), a `watch` and a `batch --verify`
// against stand-ins in upgrade mode with a real FTP server. Every device and every run is
// in the file afterwards, and none of them ever printed that the database was locked.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/upgrade_fleet_netns.h"

using testnet::ChildProcess;
using testnet::CommandResult;
using testnet::RunCommand;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Addresses of no other test: the window's devices, the watched ones and the batch's. Each
// program asks from an address of its own: replies come back to the discovery port of the
// address that asked, which programs asking from one address would share.
constexpr char kWindowFirst[] = "127.132.1.2";
constexpr int kWindowDevices = 20;
constexpr char kWatchFirst[] = "127.132.2.2";
constexpr int kWatchDevices = 20;
constexpr int kBatchDevices = 10;
constexpr int kWindowScans = 3;

std::string Address(int block, int host) {
    return "127.132." + std::to_string(block) + "." + std::to_string(host);
}

class FleetThreeWritersNetnsTest : public UpgradeFleetNetnsTest {
protected:
    FleetThreeWritersNetnsTest() : UpgradeFleetNetnsTest("ftw") {}

    void SetUp() override {
        UpgradeFleetNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_db = (m_dir.root() / "fleet.db").string();
        // The window in a folder of its own: its setup.ini preset for a unicast Scan.
        m_windowDir = m_dir.root() / "window";
        std::filesystem::create_directories(m_windowDir);
        ScopedWorkDir::writeFile(m_windowDir / "setup.ini",
                                 "[Scan Setting]\r\nbroadcast=0\r\nunicast=1\r\nStartIP=127.132.1.1"
                                 "\r\nEndIP=127.132.1.30\r\nLOCALIP_INTERFACE=127.132.1.1\r\n");
    }

    // A program with the database chosen through the environment, as each of the three
    // takes it; standard error with standard output.
    std::unique_ptr<ChildProcess> start(const std::string& command) const {
        return ChildProcess::Start(
            {"sh", "-c", "export KORVADESK_DATABASE='" + m_db + "'; " + command + " 2>&1"});
    }
    Json json(std::vector<std::string> args) const {
        args.insert(args.begin(), {testpaths::kCliBin, "--database", m_db});
        args.insert(args.end(), {"--format", "json"});
        const CommandResult r = RunCommand(args, 20s);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Json::parse(r.out);
    }

    std::string m_db;
    std::filesystem::path m_windowDir;
};

TEST_F(FleetThreeWritersNetnsTest, WindowScanWatchAndBatchVerifyLoseNothingAndNeverSeeALock) {
    startFleet(Address(3, 2) + "-" + Address(3, 1 + kBatchDevices), "");
    DeviceFleet windowFleet(std::string(kWindowFirst) + "-" + Address(1, 1 + kWindowDevices));
    DeviceFleet watchFleet(std::string(kWatchFirst) + "-" + Address(2, 1 + kWatchDevices));

    // The watch first, for longer than the others take; then the window's Scans one after
    // another beside the batch.
    auto watch = start(std::string("exec ") + testpaths::kCliBin +
                       " watch --unicast 127.132.2.1 127.132.2.30 --interface 127.132.2.1"
                       " --every 0.25 --rounds 80");
    ASSERT_TRUE(watch->waitForLine("appeared", 10s)) << watch->output();
    auto batch = start(std::string("exec ") + testpaths::kCliBin +
                       " batch --unicast 127.132.3.1 127.132.3.20 --interface 127.132.3.1"
                       " --seconds 1 --verify --verify-seconds 10");
    std::string windowOutput;
    for (int i = 0; i < kWindowScans; ++i) {
        auto window = start("cd '" + m_windowDir.string() +
                            "' && QT_QPA_PLATFORM=offscreen exec " KORVADESK_WINDOW_DRIVER_BIN " " +
                            std::to_string(kWindowDevices));
        EXPECT_EQ(window->waitForExit(40s), 0) << window->output();
        EXPECT_NE(window->output().find("answered-yes"), std::string::npos) << window->output();
        windowOutput += window->output();
    }
    EXPECT_EQ(batch->waitForExit(60s), 0) << batch->output();
    EXPECT_EQ(watch->waitForExit(60s), 0) << watch->output();
    for (const std::string& out : {windowOutput, batch->output(), watch->output()}) {
        EXPECT_EQ(out.find("locked"), std::string::npos) << out;
        EXPECT_EQ(out.find("incomplete"), std::string::npos) << out;
    }

    // Every device, the batch's on their new version.
    std::set<std::string> expected, listed;
    for (int h = 2; h <= 1 + kWindowDevices; ++h) expected.insert(Address(1, h));
    for (int h = 2; h <= 1 + kWatchDevices; ++h) expected.insert(Address(2, h));
    for (int h = 2; h <= 1 + kBatchDevices; ++h) expected.insert(Address(3, h));
    for (const Json& row : json({"inventory"})) {
        const std::string address = row["device"]["ip_address"];
        listed.insert(address);
        if (address.rfind("127.132.3.", 0) == 0) {
            EXPECT_EQ(row["device"]["sw_version"], kNew) << row.dump();
            EXPECT_EQ(row["outdated"], "no") << row.dump();
        }
    }
    EXPECT_EQ(listed, expected);

    // Every run, complete and with all its targets; the watch's spans the batch.
    const Json runs = json({"runs"});
    int scans = 0, watches = 0, batches = 0;
    std::string watchStart, watchEnd, batchStart, batchEnd;
    for (const Json& r : runs) {
        SCOPED_TRACE(r.dump());
        EXPECT_EQ(r["incomplete"], false);
        EXPECT_FALSE(r["end"].is_null());
        if (r["kind"] == "watch") {
            ++watches;
            watchStart = r["start"];
            watchEnd = r["end"];
        } else if (r["kind"] == "batch") {
            ++batches;
            EXPECT_EQ(r["targets"], kBatchDevices);
            batchStart = r["start"];
            batchEnd = r["end"];
            const Json one = json({"runs", std::to_string(r["id"].get<long long>())});
            for (const Json& t : one["target_list"]) EXPECT_EQ(t["verdict"], "upgraded");
        } else if (r["kind"] == "scan" && r["targets"] == kWindowDevices) {
            ++scans;
        }
    }
    EXPECT_EQ(watches, 1);
    EXPECT_EQ(batches, 1);
    EXPECT_EQ(scans, kWindowScans) << runs.dump();
    // Times in one format: text order is time order.
    EXPECT_LE(watchStart, batchStart);
    EXPECT_GE(watchEnd, batchEnd);

    // Each batch device's version change is in its history.
    for (int h = 2; h <= 1 + kBatchDevices; ++h) {
        SCOPED_TRACE(Address(3, h));
        bool changed = false;
        for (const Json& e : json({"history", Address(3, h)}))
            changed = changed || (e["kind"] == "change" && e["field"] == "sw_version" &&
                                  e["old"] == kOld && e["new"] == kNew);
        EXPECT_TRUE(changed);
    }
}

}  // namespace
