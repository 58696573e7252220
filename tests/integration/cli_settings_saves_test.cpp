// korvadesk-cli's saves of setup.ini as a program: each command that writes makes its change
// as one rename of the file, and the commands that only read take no lock, so they leave no
// setup.ini.lock behind (a read-only batch-settings left one in every folder it was run in).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/profile_file.h"
#include "support/net_namespace.h"
#include "support/rename_counter.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

namespace fs = std::filesystem;
using testnet::CommandResult;
using testnet::RunCommand;

namespace {

constexpr char kExisting[] =
    "[ProductType]\nCount=1\nkey0=A1\n\n[A1]\nP_Type=A1\nSwVer=V1\nHwVer=Ver.A\n"
    "ServerIP=10.0.0.1\nUserName=u\nPassWord=clear\nFileType=1\nFileName=a1.bin\n";

struct CliCase {
    const char* name;
    std::vector<std::string> args;  // after the program
};

void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

class CliSettingsTest : public ::testing::TestWithParam<CliCase> {
protected:
    void SetUp() override { fs::create_directories(m_dir.stateDir()); }

    CommandResult run() const {
        std::vector<std::string> argv = {testpaths::kCliBin};
        argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
        const std::string input = (m_dir.root() / "password.txt").string();
        ScopedWorkDir::writeFile(input, "ftp-secret\n");
        return RunCommand(argv, std::chrono::seconds(20), input);
    }

    ScopedWorkDir m_dir;
};

class CliReaderTest : public CliSettingsTest {};

TEST_P(CliReaderTest, LeavesNoLockFile) {
    for (bool withFile : {false, true}) {
        if (withFile) ScopedWorkDir::writeFile("setup.ini", kExisting);
        const CommandResult r = run();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::exists(fs::symlink_status("setup.ini.lock")))
            << (withFile ? "with" : "without") << " a setup.ini";
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, CliReaderTest,
                         ::testing::Values(CliCase{"BatchSettingsShown", {"batch-settings"}},
                                           CliCase{"ProductTypesListed", {"product-type", "list"}},
                                           CliCase{"ProductTypesAsJson",
                                                   {"product-type", "list", "--format", "json"}}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

class CliWriterTest : public CliSettingsTest {};

TEST_P(CliWriterTest, ChangesTheFileWithOneRename) {
    ScopedWorkDir::writeFile("setup.ini", kExisting);
    RenameCounter renames(m_dir.root(), "setup.ini");
    const CommandResult r = run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(renames.count(), 1);
    EXPECT_NE(ScopedWorkDir::readFile("setup.ini"), kExisting);
}

INSTANTIATE_TEST_SUITE_P(Writers, CliWriterTest,
                         ::testing::Values(CliCase{"ProductTypeSetWithItsIndexName",
                                                   {"product-type", "set", "X1", "--version", "V2",
                                                    "--server", "10.0.0.2", "--user", "ftp",
                                                    "--file", "x1.bin", "--password-stdin"}},
                                           CliCase{"ProductTypeDeletedWithItsIndexName",
                                                   {"product-type", "delete", "A1"}},
                                           CliCase{"BatchSettingsChanged",
                                                   {"batch-settings", "--mode", "range", "--range",
                                                    "10.0.0.1", "10.0.0.9", "--ping-count", "2",
                                                    "--wait", "45"}}),
                         [](const auto& info) { return TestCaseName(info.param.name); });

}  // namespace
