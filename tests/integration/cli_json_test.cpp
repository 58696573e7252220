// The JSON of every korvadesk-cli subcommand against what korvadesk-cli(1) documents: the
// keys of each object in their order, the values' types, and the jsonl streams read line by
// line while the run goes on. Stand-in devices on loopback (127.83.x.x); echo in a namespace
// of the test's own when root.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "batch/batch_settings.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::ChildProcess;
using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// What korvadesk-cli(1) lists under JSON OUTPUT: per subsection (".SS"), the fields (".TP"
// then ".B field"), in order.
std::map<std::string, std::vector<std::string>> DocumentedFields() {
    std::ifstream page(std::string(testpaths::kSourceDir) + "/data/man/korvadesk-cli.1");
    const auto unescape = [](std::string text) {
        for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        return text;
    };
    std::map<std::string, std::vector<std::string>> fields;
    bool inJson = false;
    std::string section;
    std::string previous;
    for (std::string line; std::getline(page, line); previous = line) {
        if (line.rfind(".SH ", 0) == 0) {
            inJson = line == ".SH JSON OUTPUT";
            section.clear();
        } else if (inJson && line.rfind(".SS ", 0) == 0) {
            section = unescape(line.substr(4));
            fields[section];
        } else if (inJson && !section.empty() && previous == ".TP" && line.rfind(".B ", 0) == 0) {
            fields[section].push_back(unescape(line.substr(3)));
        }
    }
    return fields;
}

std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// The objects of a document: the array's elements, or the object itself.
std::vector<Json> Objects(const Json& document) {
    if (document.is_array()) return {document.begin(), document.end()};
    return {document};
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

const std::string kFirstSent = "For security, please restart the device in 5 minutes.";

class CliJsonTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = RunCommand({testpaths::kCliBin, "ping", "--count", "1", "127.83.0.250"});
        if (r.exitCode != 0)
            GTEST_SKIP() << "no ICMP echo here (root, CAP_NET_RAW or ping_group_range needed)";
        ProductTypeTable types(ProfileFile::SetupIni());
        ASSERT_TRUE(types.writeEntry("X1", "V3", "127.83.0.99", "ftp", "pw", "x1.bin"));
        ASSERT_TRUE(types.writeIndex({"X1"}));
        ProfileFile ini = ProfileFile::SetupIni();
        const std::pair<const char*, const char*> batch[] = {
            {kBatchUpgradeModeKey, "0"},    {kBatchStartIpKey, "127.83.1.2"},
            {kBatchEndIpKey, "127.83.1.3"}, {kBatchPingCountKey, "1"},
            {kBatchGetVersionKey, "0"},     {kBatchPingTimeOutKey, "3"},
            {kBatchIsUpgradeKey, "1"},      {kBatchMaxDownloadNumKey, "5"},
            {kBatchWaitTimeKey, "10"}};
        for (const auto& [key, value] : batch) ini.writeString(kBatchSection, key, value);
        ScopedWorkDir::writeFile(m_dir.root() / "X1.tmp", "[equip]\r\nP_Type=X1\r\n");
    }

    static std::vector<std::string> withProgram(std::vector<std::string> args) {
        args.insert(args.begin(), testpaths::kCliBin);
        return args;
    }

    // First made, last gone: the devices and the program run inside.
    testnet::OwnEchoNamespace m_echo{"clijson"};
    ScopedWorkDir m_dir;
};

struct JsonCase {
    const char* name;
    const char* section;            // of korvadesk-cli(1)
    std::vector<std::string> args;  // "{file}": an upgrade configuration file
    int exitCode;
    const char* values;  // keys and values the first object holds ("{}": none checked)
};

class CliJsonFieldsTest : public CliJsonTest, public ::testing::WithParamInterface<JsonCase> {};

// Two devices of product type X1 on 127.83.1.2-3, asked from 127.83.1.1.
TEST_P(CliJsonFieldsTest, EveryObjectHoldsTheDocumentedFieldsInOrder) {
    const JsonCase& c = GetParam();
    DeviceFleet fleet("127.83.1.2-127.83.1.3", {"--product-type", "X1"});
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
        if (a == "{file}") a = (m_dir.root() / "X1.tmp").string();
    const CommandResult r = RunCommand(withProgram(args), 60s);
    ASSERT_EQ(r.exitCode, c.exitCode) << r.out << r.err;

    const auto documented = DocumentedFields();
    ASSERT_TRUE(documented.count(c.section)) << c.section;
    const Json document = Json::parse(r.out);
    const std::vector<Json> objects = Objects(document);
    ASSERT_FALSE(objects.empty()) << r.out;
    for (const Json& object : objects) {
        ASSERT_TRUE(object.is_object()) << r.out;
        EXPECT_EQ(Keys(object), documented.at(c.section)) << object.dump();
    }
    const Json values = Json::parse(c.values);
    for (const auto& [key, value] : values.items())
        EXPECT_EQ(objects[0][key], value) << key << " in " << objects[0].dump();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliJsonFieldsTest,
    ::testing::Values(
        JsonCase{"Scan",
                 "scan",
                 {"scan", "--unicast", "127.83.1.0/29", "--interface", "127.83.1.1", "--seconds",
                  "1", "--format", "json"},
                 0,
                 R"({"index": 0, "product_type": "X1", "elem7_number": 1, "elem13_number": 1,
                     "elem14_number": 0, "elem15_pair": [80, 443]})"},
        JsonCase{"DatabaseInit",
                 "database init",
                 {"database", "init", "fleet-init.db", "--format", "json"},
                 0,
                 R"({"status": "created", "schema": 5, "found": 0, "message": null})"},
        JsonCase{"Ping",
                 "ping",
                 {"ping", "127.83.1.2", "--count", "2", "--format", "json"},
                 0,
                 R"({"address": "127.83.1.2", "count": 2, "received": 2, "reachable": true})"},
        JsonCase{"SendConfig",
                 "send-config",
                 {"send-config", "127.83.1.2", "{file}", "--format", "json"},
                 0,
                 R"({"address": "127.83.1.2", "result": 2, "status": "delivered",
                     "message": null})"},
        JsonCase{"SendConfigNoConnection",
                 "send-config",
                 {"send-config", "127.83.1.9", "{file}", "--format", "json"},
                 3,
                 R"({"result": 3, "status": "no_connection"})"},
        JsonCase{"SendConfigNoFile",
                 "send-config",
                 {"send-config", "127.83.1.2", "none.tmp", "--format", "json"},
                 4,
                 R"({"file": "none.tmp", "result": 4, "status": "delivery_failed",
                     "message": "Error: Upgrade configuration file not found.\nnone.tmp: No such file or directory\n"})"},
        JsonCase{"Upgrade",
                 "upgrade",
                 {"upgrade", "127.83.1.2", "--interface", "127.83.1.1", "--format", "json"},
                 0,
                 R"({"address": "127.83.1.2", "product_type": "X1", "status": "delivered",
                     "message": "Send configuration to the device successfully.", "result": 2})"},
        JsonCase{"UpgradeNoDevice",
                 "upgrade",
                 {"upgrade", "127.83.1.9", "--interface", "127.83.1.1", "--seconds", "1",
                  "--format", "json"},
                 1,
                 R"({"product_type": null, "status": "no_device", "message": null,
                     "result": null})"},
        JsonCase{"ProductTypeList",
                 "product-type list",
                 {"product-type", "list", "--format", "json"},
                 0,
                 R"({"name": "X1", "sw_version": "V3", "server_ip": "127.83.0.99",
                     "user_name": "ftp", "file_name": "x1.bin"})"},
        JsonCase{"ProductTypeSet",
                 "product-type set",
                 {"product-type", "set", "X2", "--version", "V2", "--server", "127.83.0.98",
                  "--user", "u2", "--file", "x2.bin", "--format", "json"},
                 0,
                 R"({"name": "X2", "sw_version": "V2", "server_ip": "127.83.0.98"})"},
        JsonCase{"ProductTypeDelete",
                 "product-type delete",
                 {"product-type", "delete", "X1", "--format", "json"},
                 0,
                 R"({"name": "X1", "remaining": []})"},
        JsonCase{"ProductTypeCheck",
                 "product-type check",
                 {"product-type", "check", "--format", "json"},
                 1,
                 R"({"name": "X1", "server": "127.83.0.99", "verdict": "unreachable",
                     "size": null})"},
        // From an address of their own: no wait for a previous connection from port 14902.
        JsonCase{"Version",
                 "version",
                 {"version", "127.83.1.2", "--interface", "127.83.1.5", "--format", "json"},
                 0,
                 R"({"address": "127.83.1.2", "status": "received"})"},
        JsonCase{"VersionNoConnection",
                 "version",
                 {"version", "127.83.1.9", "--interface", "127.83.1.6", "--format", "json"},
                 3,
                 R"({"address": "127.83.1.9", "status": "no_connection", "version": null})"},
        JsonCase{"Watch",
                 "watch",
                 {"watch", "--unicast", "127.83.1.0/29", "--interface", "127.83.1.1", "--every",
                  "0.5", "--rounds", "2", "--format", "json"},
                 0,
                 R"({"state": "online", "ip_address": "127.83.1.2", "product_type": "X1",
                     "expected": null})"},
        JsonCase{"BatchSettings",
                 "batch-settings",
                 {"batch-settings", "--format", "json"},
                 0,
                 R"({"upgrade_mode": 0, "start_ip": "127.83.1.2", "ping_count": 1,
                     "wait_time": 10})"},
        JsonCase{"BatchSettingsChanged",
                 "batch-settings",
                 {"batch-settings", "--wait", "020", "--format", "json"},
                 0,
                 R"({"wait_time": 20, "max_download_num": 5})"},
        JsonCase{"Batch",
                 "batch",
                 {"batch", "--unicast", "127.83.1.0/29", "--interface", "127.83.1.1", "--seconds",
                  "1", "--format", "json"},
                 0,
                 R"({"status": "successful", "message": "Successful."})"}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// The numbers of a reply as numbers; an element that did not arrive as null, its text empty.
TEST_F(CliJsonTest, ScanGivesTheUpTimeInSecondsAndNullForWhatIsMissing) {
    DeviceFleet full("127.83.2.2", {"--uptime", "90061"});
    DeviceFleet empty("127.83.2.3", {"--fault", "empty"});
    const CommandResult r =
        RunCommand(withProgram({"scan", "--unicast", "127.83.2.2", "127.83.2.3", "--interface",
                                "127.83.2.1", "--seconds", "1", "--format", "json"}),
                   20s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json devices = Json::parse(r.out);
    ASSERT_EQ(devices.size(), 2u) << r.out;
    for (const Json& device : devices) {
        if (device["ip_address"] == "127.83.2.2") {
            ASSERT_TRUE(device["up_time"].is_number_integer()) << device.dump();
            EXPECT_GE(device["up_time"].get<long long>(), 90061);
            EXPECT_LT(device["up_time"].get<long long>(), 90061 + 60);
        } else {
            for (const char* number :
                 {"elem7_number", "elem13_number", "elem14_number", "elem15_pair", "up_time"})
                EXPECT_TRUE(device[number].is_null()) << number << " " << device.dump();
            EXPECT_EQ(device["model"], "");
            EXPECT_EQ(device["mac_address"], "");
        }
        EXPECT_TRUE(device["index"].is_number_integer());
    }
}

// One line per device as it answers: the first one is there while the scan still listens.
TEST_F(CliJsonTest, ScanJsonlStreamsEachDeviceWhileTheRunListens) {
    DeviceFleet fleet("127.83.3.2-127.83.3.4");
    auto scan =
        ChildProcess::Start(withProgram({"scan", "--unicast", "127.83.3.0/29", "--interface",
                                         "127.83.3.1", "--seconds", "4", "--format", "jsonl"}));
    ASSERT_TRUE(scan->waitForLine("\"ip_address\":\"127.83.3.", 3s)) << scan->output();
    EXPECT_EQ(scan->waitForExit(0ms), -1) << "the line came only at the end";
    EXPECT_EQ(scan->waitForExit(10s), 0);

    const auto documented = DocumentedFields().at("scan");
    std::set<std::string> addresses;
    std::set<int> indexes;
    for (const std::string& line : Lines(scan->output())) {
        const Json device = Json::parse(line);
        EXPECT_EQ(Keys(device), documented) << line;
        addresses.insert(device["ip_address"].get<std::string>());
        indexes.insert(device["index"].get<int>());
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"127.83.3.2", "127.83.3.3", "127.83.3.4"}));
    EXPECT_EQ(indexes, (std::set<int>{0, 1, 2}));
}

// One group of one and a 3-second wait: the first target's line is out during the wait.
TEST_F(CliJsonTest, BatchJsonlStreamsEachTargetAsItIsDone) {
    DeviceFleet fleet("127.83.4.2-127.83.4.3", {"--product-type", "X1"});
    ProfileFile ini = ProfileFile::SetupIni();
    ini.writeString(kBatchSection, kBatchMaxDownloadNumKey, "1");
    ini.writeString(kBatchSection, kBatchWaitTimeKey, "3");
    auto batch = ChildProcess::Start(
        withProgram({"batch", "--unicast", "127.83.4.2", "127.83.4.3", "--interface", "127.83.4.1",
                     "--seconds", "1", "--format", "jsonl"}));
    ASSERT_TRUE(batch->waitForLine("\"status\":\"successful\"", 20s)) << batch->output();
    EXPECT_EQ(Lines(batch->output()).size(), 1u) << batch->output();
    EXPECT_EQ(batch->waitForExit(0ms), -1) << "the line came only at the end";
    EXPECT_EQ(batch->waitForExit(20s), 0);

    const std::vector<std::string> lines = Lines(batch->output());
    ASSERT_EQ(lines.size(), 2u) << batch->output();
    std::set<std::string> addresses;
    for (const std::string& line : lines) {
        const Json target = Json::parse(line);
        EXPECT_EQ(Keys(target), DocumentedFields().at("batch")) << line;
        EXPECT_EQ(target["message"], "Successful.");
        addresses.insert(target["address"].get<std::string>());
    }
    EXPECT_EQ(addresses, (std::set<std::string>{"127.83.4.2", "127.83.4.3"}));
}

// The handshake cancelled once the first request is out: the outcome at the end, the
// messages on standard error only.
TEST_F(CliJsonTest, ResetPrintsItsOutcomeAtTheEnd) {
    DeviceFleet device("127.83.5.2");
    const std::string command = std::string("exec ") + testpaths::kCliBin +
                                " reset 127.83.5.2 --format json </dev/null 2>/dev/null";
    auto reset = ChildProcess::Start({"sh", "-c", command});
    ASSERT_EQ(device.resetDatagrams("127.83.5.2", 1, 10s), std::vector<std::string>{"KVDREQFIRST"});
    ::kill(reset->pid(), SIGINT);
    EXPECT_EQ(reset->waitForExit(5s), 2);
    const Json outcome = Json::parse(reset->output());
    EXPECT_EQ(Keys(outcome), DocumentedFields().at("reset"));
    EXPECT_EQ(outcome, Json::parse(R"({"address": "127.83.5.2", "status": "cancelled",
                                       "message": ")" +
                                   kFirstSent + "\"}"));
}

// Subcommands that need a subcommand of their own ("product-type") are not leaves.
std::vector<std::string> Subcommands(const std::vector<std::string>& path) {
    std::vector<std::string> args = {testpaths::kCliBin};
    args.insert(args.end(), path.begin(), path.end());
    args.push_back("--help");
    const CommandResult help = RunCommand(args);
    std::vector<std::string> names;
    bool listing = false;
    for (const std::string& line : Lines(help.out)) {
        if (line == "Subcommands:") {
            listing = true;
        } else if (listing && line.size() > 2 && line[0] == ' ' && line[2] != ' ') {
            names.push_back(line.substr(2, line.find(' ', 2) - 2));
        } else if (listing && line.empty()) {
            listing = false;
        }
    }
    return names;
}

// Every subcommand that runs has --format json and its fields documented, and every
// documented section is one the tests above compare.
TEST(CliJsonContract, EverySubcommandOffersJsonAndIsDocumented) {
    const auto documented = DocumentedFields();
    std::set<std::string> leaves;
    for (const std::string& name : Subcommands({})) {
        const std::vector<std::string> inner = Subcommands({name});
        if (inner.empty()) leaves.insert(name);
        for (const std::string& sub : inner) leaves.insert(name + " " + sub);
    }
    ASSERT_GE(leaves.size(), 10u);
    for (const std::string& leaf : leaves) {
        std::vector<std::string> args = {testpaths::kCliBin};
        std::istringstream words(leaf);
        for (std::string word; words >> word;) args.push_back(word);
        args.push_back("--help");
        const CommandResult help = RunCommand(args);
        const std::size_t format = help.out.find("--format TEXT:{");
        ASSERT_NE(format, std::string::npos) << leaf << " has no --format\n" << help.out;
        const std::size_t open = help.out.find('{', format) + 1;
        const std::string choices = help.out.substr(open, help.out.find('}', open) - open);
        EXPECT_NE(("," + choices + ",").find(",json,"), std::string::npos)
            << leaf << ": " << choices;
        ASSERT_TRUE(documented.count(leaf)) << leaf << " has no section under JSON OUTPUT";
        EXPECT_FALSE(documented.at(leaf).empty()) << leaf;
    }
    std::set<std::string> sections;
    for (const auto& [section, fields] : documented) sections.insert(section);
    EXPECT_EQ(sections, leaves) << "a documented section for no subcommand";
}

}  // namespace
