// Progress of long korvadesk-cli runs for a person at a terminal: on standard error when it
// is a terminal, never on standard output and never into a pipe. Loopback 127.83.10.x.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "support/console.h"
#include "support/device_fleet.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;
using namespace std::chrono_literals;

namespace {

const std::string kScan = std::string(testpaths::kCliBin) +
                          " scan --unicast 127.83.10.1 127.83.10.9 --interface 127.83.10.1"
                          " --seconds 2";

// Standard error on the terminal, standard output into a file: the line counts the
// addresses asked (of the range but the scan interface, which a sweep never asks), the
// devices found and the seconds left, and is gone at the end.
TEST(CliProgress, ScanShowsAskedFoundAndTimeLeftOnATerminalOnly) {
    ScopedWorkDir dir;
    DeviceFleet fleet("127.83.10.2-127.83.10.4");
    const std::string out = (dir.root() / "out").string();
    Console console({"sh", "-c", "exec " + kScan + " --format json >" + out});
    ASSERT_TRUE(console.started());
    EXPECT_EQ(console.exitCode(20s), 0) << console.screen();
    const std::string& screen = console.screen();
    const std::size_t two = screen.find("\r8 of 8 addresses asked, 3 devices found, 2s left");
    ASSERT_NE(two, std::string::npos) << screen;
    EXPECT_NE(screen.find("8 of 8 addresses asked, 3 devices found, 1s left", two),
              std::string::npos)
        << screen;
    // Cleared: after its last text only blanks, then the cursor back at the line's start.
    const std::size_t last = screen.rfind("s left");
    const std::size_t erase = screen.find('\r', last);
    ASSERT_NE(erase, std::string::npos) << screen;
    const std::size_t end = screen.find_first_not_of(' ', erase + 1);
    ASSERT_NE(end, std::string::npos) << screen;
    EXPECT_GE(end - erase - 1,
              std::string("8 of 8 addresses asked, 3 devices found, 1s left").size());
    EXPECT_EQ(screen.substr(end), "\r") << screen;

    // Standard output holds the result alone.
    const std::string result = ScopedWorkDir::readFile(out);
    EXPECT_EQ(nlohmann::ordered_json::parse(result).size(), 3u) << result;
    EXPECT_EQ(result.find('\r'), std::string::npos);
}

// The same run with standard error on a pipe: not one progress byte.
TEST(CliProgress, NothingOnAPipe) {
    DeviceFleet fleet("127.83.10.12");
    const CommandResult r =
        RunCommand({testpaths::kCliBin, "scan", "--unicast", "127.83.10.11", "127.83.10.13",
                    "--interface", "127.83.10.11", "--seconds", "1", "--format", "jsonl"},
                   20s);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// The discovery message lines of --verbose each on a line of their own, the progress
// line drawn again below them.
TEST(CliProgress, VerboseLinesTakeTheProgressLineOutOfTheirWay) {
    DeviceFleet fleet("127.83.10.22");
    Console console({testpaths::kCliBin, "scan", "--unicast", "127.83.10.21", "127.83.10.23",
                     "--interface", "127.83.10.21", "--seconds", "1", "--verbose"});
    ASSERT_TRUE(console.started());
    EXPECT_EQ(console.exitCode(20s), 0) << console.screen();
    const std::string& screen = console.screen();
    const std::size_t pane = screen.find("> Device IP Address: 127.83.10.22,  Port:14901.");
    ASSERT_NE(pane, std::string::npos) << screen;
    // Whatever stood on the pane line's row before it was blanked out: back to its start
    // after blanks or a line end, never after progress text.
    const std::size_t lineStart = screen.rfind('\r', pane);
    ASSERT_NE(lineStart, std::string::npos);
    EXPECT_EQ(screen.substr(lineStart + 1, pane - lineStart - 1).find_first_not_of(" \n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("2 of 2 addresses asked, 1 device found", pane), std::string::npos)
        << screen;
}

}  // namespace
