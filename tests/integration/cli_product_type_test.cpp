// korvadesk-cli product-type: list, set and delete on ./setup.ini as the dialogs do.

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/password_protection.h"
#include "upgrade/product_type_table.h"

namespace {

using testnet::CommandResult;

constexpr char kStored[] =
    "[ProductType]\nCount=2\nkey0=X1\nkey1=Ghost\n\n"
    "[X1]\nP_Type=X1\nSwVer=V1.0\nHwVer=Ver.A\nServerIP=10.0.0.1\nUserName=u1\n"
    "PassWord=clear-old\nFileType=1\nFileName=x1.bin\n";

class CliProductTypeTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(m_dir.stateDir()); }

    CommandResult cli(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), {testpaths::kCliBin, "product-type"});
        const std::string stdinPath = (m_dir.root() / "stdin.txt").string();
        ScopedWorkDir::writeFile(stdinPath, input);
        return testnet::RunCommand(args, std::chrono::seconds(20), stdinPath);
    }

    static std::string raw(const std::string& section, const std::string& key) {
        return ProfileFile::SetupIni().readString(section, key, "<missing>", 4096);
    }
    static std::string password(const std::string& name) {
        return ProductTypeTable(ProfileFile::SetupIni()).readEntry(name).PassWord;
    }
    static std::string setupIni() { return ScopedWorkDir::readFile("setup.ini"); }

    ScopedWorkDir m_dir;
};

TEST_F(CliProductTypeTest, ListPrintsTheIndexRowsInEachFormatAndNeverThePassword) {
    ScopedWorkDir::writeFile("setup.ini", kStored);
    CommandResult r = cli({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "name   SwVer  ServerIP  UserName  FileName\n"
              "X1     V1.0   10.0.0.1  u1        x1.bin\n"
              "Ghost  error  error     error     error\n");
    r = cli({"list", "--format", "csv"});
    EXPECT_EQ(r.out,
              "name,SwVer,ServerIP,UserName,FileName\r\nX1,V1.0,10.0.0.1,u1,x1.bin\r\n"
              "Ghost,error,error,error,error\r\n");
    r = cli({"list", "--format", "json"});
    const auto rows = nlohmann::ordered_json::parse(r.out);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].dump(),
              "{\"name\":\"X1\",\"sw_version\":\"V1.0\",\"server_ip\":\"10.0.0.1\","
              "\"user_name\":\"u1\",\"file_name\":\"x1.bin\"}");
    for (const char* format : {"table", "csv", "json"})
        EXPECT_EQ(cli({"list", "--format", format}).out.find("clear-old"), std::string::npos);
    EXPECT_EQ(setupIni(), kStored);
}

// Columns line up by the characters a terminal shows: a UTF-8 letter is one, an escaped
// control byte the four of its \xNN.
TEST_F(CliProductTypeTest, ListTableAlignsColumnsByShownCharacters) {
    ScopedWorkDir::writeFile("setup.ini",
                             "[ProductType]\nCount=2\nkey0=Z\xC3\xBCrich\nkey1=Ab\n\n"
                             "[Z\xC3\xBCrich]\nP_Type=Z\xC3\xBCrich\nSwVer=V1\nServerIP=10.0.0.1\n"
                             "UserName=u\nFileName=f.bin\n\n"
                             "[Ab]\nP_Type=Ab\nSwVer=a\x01\nServerIP=10.0.0.2\n"
                             "UserName=\xC3\xA9\nFileName=g\n");
    const CommandResult r = cli({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "name    SwVer  ServerIP  UserName  FileName\n"
              "Z\xC3\xBCrich  V1     10.0.0.1  u         f.bin\n"
              "Ab      a\\x01  10.0.0.2  \xC3\xA9         g\n");
}

TEST_F(CliProductTypeTest, SetWritesTheEntryProtectedAndAddsTheNameToTheIndexOnce) {
    ScopedWorkDir::writeFile("setup.ini", kStored);
    CommandResult r = cli({"set", "X9", "--version", "V9", "--server", "10.0.0.5", "--user",
                           "ftpuser", "--file", "x9.bin", "--password-stdin"},
                          "stdin-secret\nsecond line\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ProductTypeTable(ProfileFile::SetupIni()).readIndex(),
              (std::vector<std::string>{"X1", "Ghost", "X9"}));
    EXPECT_EQ(raw("X9", "P_Type"), "X9");
    EXPECT_EQ(raw("X9", "SwVer"), "V9");
    EXPECT_EQ(raw("X9", "HwVer"), "Ver.A");
    EXPECT_EQ(raw("X9", "ServerIP"), "10.0.0.5");
    EXPECT_EQ(raw("X9", "FileType"), "1");
    EXPECT_EQ(raw("X9", "FileName"), "x9.bin");
    EXPECT_TRUE(IsProtectedPassword(raw("X9", "PassWord")));
    EXPECT_EQ(password("X9"), "stdin-secret") << "the first line only";
    EXPECT_EQ(setupIni().find("stdin-secret"), std::string::npos);
    EXPECT_EQ(r.out + r.err, "") << "the password is echoed nowhere";

    // The same name in other case: one index entry, the section replaced.
    r = cli(
        {"set", "x1", "--version", "V1.1", "--server", "10.0.0.9", "--user", "u", "--file", "f"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ProductTypeTable(ProfileFile::SetupIni()).readIndex(),
              (std::vector<std::string>{"x1", "Ghost", "X9"}));
    EXPECT_EQ(raw("X1", "SwVer"), "V1.1");
    EXPECT_EQ(password("X1"), "") << "no terminal and no --password-stdin: empty";
}

// `product-type set T1 ...` on a terminal of its own; onPrompt runs once "Password: " shows.
struct TerminalRun {
    std::string seen;
    bool prompted = false;
    int status = 0;
};

TerminalRun SetOnTerminal(const std::function<void(int master, pid_t pid)>& onPrompt) {
    std::vector<std::string> argv = {
        testpaths::kCliBin, "product-type", "set",    "T1", "--version", "V",
        "--server",         "10.0.0.3",     "--user", "u",  "--file",    "f"};
    std::vector<char*> rawArgs;
    for (auto& a : argv) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    TerminalRun run;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        ::execv(rawArgs[0], rawArgs.data());
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        if (ready < 0) break;
        char buf[512];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0 && errno == EINTR) continue;
        if (n <= 0) break;
        run.seen.append(buf, std::size_t(n));
        if (!run.prompted && run.seen.find("Password: ") != std::string::npos) {
            run.prompted = true;
            onPrompt(master, pid);
        }
    }
    ::close(master);
    ::waitpid(pid, &run.status, 0);
    return run;
}

TEST_F(CliProductTypeTest, SetOnATerminalAsksForThePasswordWithoutEcho) {
    const TerminalRun run = SetOnTerminal(
        [](int master, pid_t) { ASSERT_EQ(::write(master, "tty-secret\n", 11), 11); });
    const std::string& seen = run.seen;
    const bool answered = run.prompted;
    const int status = run.status;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_TRUE(answered) << seen;
    EXPECT_EQ(seen.find("tty-secret"), std::string::npos) << "echoed: " << seen;
    EXPECT_EQ(password("T1"), "tty-secret");
}

TEST_F(CliProductTypeTest, InterruptAtThePasswordPromptGivesTheTerminalItsEchoBack) {
    bool echoAfter = false;
    const TerminalRun run = SetOnTerminal([&echoAfter](int master, pid_t pid) {
        ::kill(pid, SIGINT);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The master reads the terminal's settings as the program left them.
        termios after{};
        echoAfter = ::tcgetattr(master, &after) == 0 && (after.c_lflag & ECHO) != 0;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    });
    EXPECT_TRUE(run.prompted) << run.seen;
    EXPECT_TRUE(echoAfter);
    EXPECT_EQ(ScopedWorkDir::readFile("setup.ini").find("[T1]"), std::string::npos);
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    const char* message;  // nullptr: any usage text
};

class CliProductTypeRefusalTest : public CliProductTypeTest,
                                  public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CliProductTypeRefusalTest, PrintsTheMessageAndWritesNothing) {
    const RefusalCase& c = GetParam();
    ScopedWorkDir::writeFile("setup.ini", kStored);
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = cli(args, c.input);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.message)
        EXPECT_EQ(r.err, std::string(c.message) + "\n");
    else
        EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(setupIni(), kStored);
}

std::vector<std::string> SetArgs(const std::string& name, const std::string& version = "V",
                                 const std::string& server = "10.0.0.5",
                                 const std::string& file = "f") {
    return {name,     "--version", version,  "--server", server,
            "--user", "u",         "--file", file,       "--password-stdin"};
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliProductTypeRefusalTest,
    ::testing::Values(
        RefusalCase{"long name", SetArgs(std::string(32, 'n')), "", 64,
                    "Product Type is too long: at most 31 characters."},
        RefusalCase{"bracket", SetArgs("A]"), "", 64, "Product Type can not contain \"]\"."},
        RefusalCase{"semicolon first", SetArgs(";A"), "", 64,
                    "Product Type can not begin with \";\"."},
        RefusalCase{"line break", SetArgs("A\nB"), "", 64,
                    "Product Type can not contain a line break or another control character."},
        RefusalCase{"slash", SetArgs("a/b"), "", 64, "Product Type can not contain \"/\"."},
        RefusalCase{"empty", SetArgs(""), "", 64, "Product Type can not be empty."},
        RefusalCase{"index section", SetArgs("producttype"), "", 64,
                    "Product Type can not be \"ProductType\": setup.ini keeps other settings "
                    "under that name."},
        RefusalCase{"long version", SetArgs("X2", std::string(33, 'v')), "", 64,
                    "Software Version is too long: at most 32 characters."},
        RefusalCase{"long file", SetArgs("X2", "V", "10.0.0.5", std::string(65, 'f')), "", 64,
                    "Upgrade File Name is too long: at most 64 characters."},
        RefusalCase{"long password", SetArgs("X2"), std::string(33, 'p') + "\n", 64,
                    "Password is too long: at most 32 characters."},
        RefusalCase{"bad server", SetArgs("X2", "V", "10.0.0"), "", 64, nullptr},
        RefusalCase{"missing file",
                    {"X2", "--version", "V", "--server", "10.0.0.5", "--user", "u"},
                    "",
                    64,
                    nullptr}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(CliProductTypeTest, DeleteRemovesTheSectionAndRenumbersTheIndex) {
    ScopedWorkDir::writeFile("setup.ini",
                             std::string(kStored) + "\n[X2]\nP_Type=X2\n\n[Hand]\nP_Type=Hand\n");
    ProfileFile file = ProfileFile::SetupIni();
    ProductTypeTable(file).writeIndex({"X1", "Ghost", "X2"});

    CommandResult r = cli({"delete", "x1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(raw("ProductType", "Count"), "2");
    EXPECT_EQ(raw("ProductType", "key0"), "Ghost");
    EXPECT_EQ(raw("ProductType", "key1"), "X2");
    EXPECT_EQ(raw("ProductType", "key2"), "<missing>");
    EXPECT_EQ(raw("X1", "P_Type"), "<missing>");

    // A section outside the index goes too; the index stays as it is.
    r = cli({"delete", "Hand"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(raw("Hand", "P_Type"), "<missing>");
    EXPECT_EQ(raw("ProductType", "Count"), "2");

    const std::string before = setupIni();
    r = cli({"delete", "Nowhere"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "korvadesk-cli: no product type Nowhere\n");
    EXPECT_EQ(setupIni(), before);
}

// Two korvadesk-cli processes adding product types at once: each change (entry plus index)
// read the index, and without one lock around the whole change, a name written by the
// other process in between was lost from the index.
TEST_F(CliProductTypeTest, TwoProcessesSettingAtOnceKeepEveryName) {
    constexpr int kPerProcess = 12;
    const std::string stdinPath = (m_dir.root() / "stdin.txt").string();
    ScopedWorkDir::writeFile(stdinPath, "secret\n");
    auto adder = [&](const std::string& prefix, int& failures) {
        for (int i = 0; i < kPerProcess; ++i) {
            const std::string name = prefix + std::to_string(i);
            const CommandResult r =
                testnet::RunCommand({testpaths::kCliBin, "product-type", "set", name, "--version",
                                     "V" + name, "--server", "10.0.0.5", "--user", "u", "--file",
                                     name + ".bin", "--password-stdin"},
                                    std::chrono::seconds(20), stdinPath);
            failures += r.exitCode != 0;
        }
    };
    int failuresA = 0, failuresB = 0;
    std::thread a(adder, "A", std::ref(failuresA));
    std::thread b(adder, "B", std::ref(failuresB));
    a.join();
    b.join();
    EXPECT_EQ(failuresA + failuresB, 0);

    std::vector<std::string> index = ProductTypeTable(ProfileFile::SetupIni()).readIndex();
    std::sort(index.begin(), index.end());
    std::vector<std::string> expected;
    for (const char* prefix : {"A", "B"})
        for (int i = 0; i < kPerProcess; ++i) expected.push_back(prefix + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(index, expected);
    for (const std::string& name : expected) {
        EXPECT_EQ(raw(name, "SwVer"), "V" + name);
        EXPECT_EQ(password(name), "secret") << name;
    }
}

}  // namespace
