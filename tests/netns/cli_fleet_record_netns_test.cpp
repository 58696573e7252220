// What korvadesk-cli records of an upgrade with verification, a batch with verification
// and a factory reset, against stand-in devices in upgrade mode fetching from a real FTP
// server: runs, one run's targets, a device's history and the outdated devices afterwards,
// and never the product type's password in the database's bytes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "app/profile_file.h"
#include "support/upgrade_fleet_netns.h"

using testnet::CommandResult;
using testnet::RunCommand;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr char kUpgraded[] = "00-1A-2B-32-00-02";
constexpr char kBatchUpgraded[] = "00-1A-2B-32-00-03";
constexpr char kStaysOld[] = "00-1A-2B-32-00-04";
constexpr char kResetDevice[] = "10.132.0.2";
constexpr char kPassword[] = "Pw-fleet-19";

std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliFleetRecordNetnsTest : public UpgradeFleetNetnsTest {
protected:
    CliFleetRecordNetnsTest() : UpgradeFleetNetnsTest("cfr") {}

    void SetUp() override {
        UpgradeFleetNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        m_db = (m_dir.root() / "fleet.db").string();
    }

    CommandResult cli(std::vector<std::string> args,
                      std::chrono::milliseconds timeout = 60s) const {
        args.insert(args.begin(), {testpaths::kCliBin, "--database", m_db});
        return RunCommand(args, timeout);
    }
    Json json(std::vector<std::string> args) const {
        args.insert(args.end(), {"--format", "json"});
        const CommandResult r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Json::parse(r.out);
    }
    std::vector<std::string> outdated() const {
        std::vector<std::string> keys;
        for (const Json& row : json({"inventory", "--outdated"})) keys.push_back(row["key"]);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // The run of that kind, its targets by address.
    std::map<std::string, Json> targetsOf(const Json& runs, const std::string& kind,
                                          Json* run) const {
        std::map<std::string, Json> targets;
        for (const Json& r : runs) {
            if (r["kind"] != kind) continue;
            *run = r;
            const Json one = json({"runs", std::to_string(r["id"].get<long long>())});
            for (const Json& t : one["target_list"]) targets[t["address"]] = t;
        }
        return targets;
    }

    // A reset of a device on a link of its own that the test takes down and brings back,
    // as an operator restarting it would.
    void resetOnItsOwnLink() {
        testnet::NetNamespace deviceNs("cfrd");
        m_ns->addVethTo("h0", deviceNs, "d0");
        m_ns->addAddress("h0", "10.132.0.1/24");
        deviceNs.addAddress("d0", "10.132.0.2/24");
        DeviceFleet::Options options;
        options.netns = deviceNs.name();
        DeviceFleet device(kResetDevice, {}, options);
        const auto link = [&](bool up) { deviceNs.ip({"link", "set", "d0", up ? "up" : "down"}); };
        auto reset = m_ns->spawn({"sh", "-c",
                                  std::string("exec ") + testpaths::kCliBin + " --database " +
                                      m_db + " reset " + kResetDevice + " </dev/null 2>&1"});
        ASSERT_TRUE(reset->waitForLine("please restart the device in 5 minutes", 10s))
            << reset->output();
        link(false);
        ASSERT_TRUE(reset->waitForLine("is reboot, please wait", 15s)) << reset->output();
        link(true);
        ASSERT_TRUE(reset->waitForLine("restore to factory default settings, please restart",
                                       15s))
            << reset->output();
        link(false);
        ASSERT_TRUE(reset->waitForLine("has completed restore", 15s)) << reset->output();
        EXPECT_EQ(reset->waitForExit(5s), 0) << reset->output();
    }

    std::string m_db;
};

TEST_F(CliFleetRecordNetnsTest, UpgradeBatchAndResetAreRecordedWithoutThePassword) {
    startFleet("127.0.0.2-127.0.0.4",
               "127.0.0.2 mac=00-1A-2B-32-00-02\n127.0.0.3 mac=00-1A-2B-32-00-03\n"
               "127.0.0.4 mac=00-1A-2B-32-00-04 fault=stays-old\n");
    const CommandResult scan = cli({"scan", "--unicast", "127.0.0.2", "127.0.0.4", "--interface",
                                    kLocal, "--seconds", "0.5"});
    ASSERT_EQ(scan.exitCode, 0) << scan.err;
    ASSERT_EQ(outdated(), (std::vector<std::string>{kUpgraded, kBatchUpgraded, kStaysOld}));

    const CommandResult upgrade = cli({"upgrade", "127.0.0.2", "--interface", kLocal, "--verify",
                                       "--verify-seconds", "10"});
    ASSERT_EQ(upgrade.exitCode, 0) << upgrade.out << upgrade.err;
    const CommandResult batch =
        cli({"batch", "--unicast", "127.0.0.3", "127.0.0.4", "--interface", kLocal, "--seconds",
             "1", "--verify", "--verify-seconds", "5"});
    EXPECT_EQ(batch.exitCode, 1) << batch.out << batch.err;  // one stayed old
    resetOnItsOwnLink();
    if (HasFatalFailure()) return;
    // Nothing said of the recording (a refused file, a lost record).
    for (const CommandResult* r : {&scan, &upgrade, &batch})
        EXPECT_EQ(r->err.find("korvadesk-cli:"), std::string::npos) << r->err;

    const Json runs = json({"runs"});
    Json run;
    const std::map<std::string, Json> upgraded = targetsOf(runs, "upgrade", &run);
    ASSERT_EQ(upgraded.size(), 1u) << runs.dump();
    EXPECT_EQ(run["targets"], 1);
    EXPECT_EQ(run["incomplete"], false);
    EXPECT_EQ(run["product_type"], "X1");
    EXPECT_EQ(run["sw_version"], kNew);
    EXPECT_EQ(run["ftp_server"], kLocal);
    EXPECT_EQ(run["ftp_file"], "fw/x1-2.0.0.bin");
    const long long upgradeRun = run["id"];
    const Json& single = upgraded.at("127.0.0.2");
    EXPECT_EQ(single["mac_address"], kUpgraded);
    EXPECT_EQ(single["status"], "delivered");
    EXPECT_FALSE(single["line"].get<std::string>().empty());
    EXPECT_EQ(single["verdict"], "upgraded");
    EXPECT_EQ(single["version_before"], kOld);
    EXPECT_EQ(single["version_after"], kNew);

    const std::map<std::string, Json> batched = targetsOf(runs, "batch", &run);
    ASSERT_EQ(batched.size(), 2u) << runs.dump();
    EXPECT_EQ(run["targets"], 2);
    EXPECT_EQ(run["incomplete"], false);
    EXPECT_NE(run["batch_settings"].get<std::string>().find("ping_count=1"), std::string::npos);
    for (const auto& [address, verdict, after] :
         {std::tuple{"127.0.0.3", "upgraded", kNew}, std::tuple{"127.0.0.4", "unchanged", kOld}}) {
        SCOPED_TRACE(address);
        const Json& t = batched.at(address);
        EXPECT_EQ(t["status"], "successful");
        EXPECT_EQ(t["line"], std::string(address) + std::string(26 - std::string(address).size(), ' ') + "Successful.");
        EXPECT_EQ(t["verdict"], verdict);
        EXPECT_EQ(t["version_before"], kOld);
        EXPECT_EQ(t["version_after"], after);
    }

    const std::map<std::string, Json> reset = targetsOf(runs, "reset", &run);
    ASSERT_EQ(reset.size(), 1u) << runs.dump();
    EXPECT_EQ(run["targets"], 1);
    EXPECT_EQ(reset.at(kResetDevice)["status"], "completed");
    EXPECT_EQ(reset.at(kResetDevice)["line"],
              std::string(kResetDevice) +
                  " has completed restore to factory default settings, please scan the device "
                  "again");
    EXPECT_TRUE(reset.at(kResetDevice)["verdict"].is_null());
    // The table of one run shows the same line and status.
    const CommandResult table = cli({"runs", std::to_string(run["id"].get<long long>())});
    EXPECT_NE(table.out.find("has completed restore"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("completed"), std::string::npos) << table.out;

    // The device's history: its version change and the run that made it.
    bool versionChanged = false, upgradeListed = false;
    for (const Json& e : json({"history", kUpgraded})) {
        if (e["kind"] == "change" && e["field"] == "sw_version")
            versionChanged = e["old"] == kOld && e["new"] == kNew;
        if (e["kind"] == "run" && e["run"] == upgradeRun)
            upgradeListed = e["run_kind"] == "upgrade" && e["verdict"] == "upgraded" &&
                            e["status"] == "delivered";
    }
    EXPECT_TRUE(versionChanged);
    EXPECT_TRUE(upgradeListed);
    EXPECT_EQ(outdated(), std::vector<std::string>{kStaysOld});

    // Neither the password nor its stored form is anywhere in the file, its journal or its
    // shared memory; what the runs do keep is there.
    const std::string stored = ProfileFile::SetupIni().readString("X1", "PassWord", "", 4096);
    ASSERT_FALSE(stored.empty());
    std::string bytes;
    for (const char* suffix : {"", "-wal", "-shm"}) bytes += Bytes(m_db + suffix);
    ASSERT_NE(bytes.find("fw/x1-2.0.0.bin"), std::string::npos);
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    EXPECT_EQ(bytes.find(stored), std::string::npos);
}

}  // namespace
