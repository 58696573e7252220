// korvadesk-cli version: the device's own version over "GETVER", from port 14902 of the
// interface, against the stand-in device and against peers that do not answer.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "app/unique_fd.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

constexpr char kLocal[] = "127.71.0.1";

CommandResult Version(const std::string& address, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {testpaths::kCliBin, "version", address, "--interface", kLocal};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunCommand(argv, 60s);
}

// Takes connections (the kernel completes them) and never says a word.
UniqueFd SilentPeer(const std::string& address) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(14901);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.get(), 8) != 0)
        return {};
    return fd;
}

}  // namespace

TEST(CliVersionTest, PrintsTheVersionTheStandInReportsInDiscovery) {
    DeviceFleet fleet("127.71.0.2", {"--sw-version", "3.1.4-rc"});
    const CommandResult table = Version("127.71.0.2");
    EXPECT_EQ(table.exitCode, 0) << table.err;
    EXPECT_EQ(table.out, "ADDRESS     VERSION\n127.71.0.2  3.1.4-rc\n");
    EXPECT_EQ(table.err, "");
    // "GETVER" alone, from the interface's port 14902.
    EXPECT_EQ(fleet.upgradeStreams("127.71.0.2"), std::vector<std::string>{"GETVER"});
    EXPECT_EQ(fleet.upgradeSenders("127.71.0.2"),
              std::vector<std::string>{std::string(kLocal) + ":14902"});

    const CommandResult json = Version("127.71.0.2", {"--format", "json"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["address"], "127.71.0.2");
    EXPECT_EQ(object["version"], "3.1.4-rc");
}

TEST(CliVersionTest, NoDeviceIsNoConnection) {
    const CommandResult r = Version("127.71.0.3");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvadesk-cli: no connection to 127.71.0.3 from 127.71.0.1\n");
}

// A peer that takes the connection and never replies is given the client's bound, not more.
TEST(CliVersionTest, PeerThatNeverAnswersGivesNoReplyWithinTheBound) {
    const UniqueFd peer = SilentPeer("127.71.0.4");
    ASSERT_TRUE(peer);
    const auto started = std::chrono::steady_clock::now();
    const CommandResult r = Version("127.71.0.4");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korvadesk-cli: 127.71.0.4 sent no version\n");
    EXPECT_LT(took, 15s);
}

TEST(CliVersionTest, ArgumentsThatAreNoAddressesAreUsageErrors) {
    EXPECT_EQ(RunCommand({testpaths::kCliBin, "version", "dev1", "--interface", kLocal}).exitCode,
              64);
    EXPECT_EQ(RunCommand({testpaths::kCliBin, "version", "127.71.0.2"}).exitCode, 64);
}
