// korvadesk-cli product-type check against a real FTP server in a namespace of its own:
// each way a product type can be wrong gets its own verdict, within its bounds, and the
// password shows in no output.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/silent_listener.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

using testnet::CommandResult;
using testnet::NetNamespace;
using namespace std::chrono_literals;

namespace {

constexpr char kServer[] = "127.0.0.1";
constexpr char kSilentServer[] = "127.0.0.2";  // takes connections, never greets
constexpr char kServerDown[] = "127.0.0.3";    // nothing listens on port 21
constexpr char kNoRoute[] = "10.93.0.9";       // the namespace has no route there
constexpr char kUser[] = "fwuser";
constexpr char kPassword[] = "Pw-7f3a-right";  // grepped for in every output
constexpr char kWrongPassword[] = "Pw-9c1e-wrong";
const std::string kFirmware(20000, 'k');
// Files whose SIZE the server answers wrongly, as a faulty server would.
const std::vector<std::pair<std::string, std::string>> kOddSizeReplies = {
    {"negative.bin", "213 -5"},
    {"huge.bin", "213 123456789012345678901234567890"},
    {"words.bin", "213 about 5"},
    {"largest.bin", "213 18446744073709551615"},
};

struct CheckCase {
    std::string name;
    std::string server;
    std::string user;
    std::string password;
    std::string file;
    std::vector<std::string> extraArgs;
    std::string verdict;
    std::optional<std::uint64_t> size;
    std::string detailPart;
    // Bounds of the command's whole run.
    std::chrono::milliseconds atLeast{0};
    std::chrono::milliseconds atMost{3000};
};

void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

class ProductTypeCheckNetnsTest : public ::testing::TestWithParam<CheckCase> {
protected:
    static void SetUpTestSuite() {
        std::string why;
        if (!FtpServer::Supported(&why)) {
            s_skip = why;
            return;
        }
        s_ns = new NetNamespace("ptc");
        s_ftp = new FtpServer(*s_ns, {.address = kServer,
                                      .accounts = {{kUser, kPassword}, {"other", "Pw-other"}},
                                      .sizeReplies = kOddSizeReplies});
        s_ftp->addFile("fw.bin", kFirmware);
        s_ftp->addFile("images/fw2.bin", kFirmware + kFirmware);
        s_ftp->addFolder("images/old");
        for (const auto& [name, reply] : kOddSizeReplies) s_ftp->addFile(name, "odd");
        s_silent = new SilentListener(*s_ns, kSilentServer, 21);
    }
    static void TearDownTestSuite() {
        delete s_silent;
        delete s_ftp;
        delete s_ns;
        s_silent = nullptr;
        s_ftp = nullptr;
        s_ns = nullptr;
    }
    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        std::filesystem::create_directories(m_dir.stateDir());
    }

    void set(const CheckCase& c) {
        ASSERT_TRUE(ProductTypeTable(ProfileFile::SetupIni())
                        .writeEntry(c.name, "2.0.0", c.server, c.user, c.password, c.file));
    }
    CommandResult check(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {testpaths::kCliBin, "product-type", "check"};
        argv.insert(argv.end(), args.begin(), args.end());
        return s_ns->run(argv, 30s);
    }

    static inline std::string s_skip;
    static inline NetNamespace* s_ns = nullptr;
    static inline FtpServer* s_ftp = nullptr;
    static inline SilentListener* s_silent = nullptr;
    ScopedWorkDir m_dir;
};

}  // namespace

TEST_P(ProductTypeCheckNetnsTest, GivesTheVerdictWithinItsBound) {
    const CheckCase& c = GetParam();
    if (!c.server.empty()) set(c);
    std::vector<std::string> args = {c.name, "--format", "json"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto started = std::chrono::steady_clock::now();
    const CommandResult r = check(args);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(r.exitCode, c.verdict == "ok" ? 0 : 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json list = nlohmann::json::parse(r.out);
    ASSERT_EQ(list.size(), 1u) << r.out;
    const nlohmann::json& row = list[0];
    EXPECT_EQ(row["name"], c.name);
    EXPECT_EQ(row["server"], c.server);
    EXPECT_EQ(row["verdict"], c.verdict) << row["detail"];
    if (c.size)
        EXPECT_EQ(row["size"], *c.size);
    else
        EXPECT_TRUE(row["size"].is_null()) << row["size"];
    EXPECT_NE(row["detail"].get<std::string>().find(c.detailPart), std::string::npos)
        << row["detail"];
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    for (const char* secret : {kPassword, kWrongPassword})
        EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << secret;
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, ProductTypeCheckNetnsTest,
    ::testing::Values(
        CheckCase{"RightAccountAndFile",
                  kServer,
                  kUser,
                  kPassword,
                  "fw.bin",
                  {},
                  "ok",
                  kFirmware.size(),
                  "20000 bytes"},
        CheckCase{"FileInAFolder",
                  kServer,
                  kUser,
                  kPassword,
                  "images/fw2.bin",
                  {},
                  "ok",
                  2 * kFirmware.size(),
                  "40000 bytes"},
        CheckCase{"NegativeSize",
                  kServer,
                  kUser,
                  kPassword,
                  "negative.bin",
                  {},
                  "unreachable",
                  std::nullopt,
                  "SIZE is no byte count"},
        CheckCase{"SizeBeyond64Bits",
                  kServer,
                  kUser,
                  kPassword,
                  "huge.bin",
                  {},
                  "unreachable",
                  std::nullopt,
                  "SIZE is no byte count"},
        CheckCase{"SizeWithWords",
                  kServer,
                  kUser,
                  kPassword,
                  "words.bin",
                  {},
                  "unreachable",
                  std::nullopt,
                  "SIZE is no byte count"},
        CheckCase{"LargestSize",
                  kServer,
                  kUser,
                  kPassword,
                  "largest.bin",
                  {},
                  "ok",
                  UINT64_MAX,
                  "18446744073709551615 bytes"},
        CheckCase{"WrongPassword",
                  kServer,
                  kUser,
                  kWrongPassword,
                  "fw.bin",
                  {},
                  "login-refused",
                  std::nullopt,
                  "refused the user name or the password"},
        CheckCase{"OtherAccountsPassword",
                  kServer,
                  kUser,
                  "Pw-other",
                  "fw.bin",
                  {},
                  "login-refused",
                  std::nullopt,
                  "refused"},
        CheckCase{"UnknownUser",
                  kServer,
                  "nobody",
                  kPassword,
                  "fw.bin",
                  {},
                  "login-refused",
                  std::nullopt,
                  "refused"},
        CheckCase{"MissingFile",
                  kServer,
                  kUser,
                  kPassword,
                  "fw-9.bin",
                  {},
                  "file-missing",
                  std::nullopt,
                  "no such file"},
        CheckCase{"MissingFolder",
                  kServer,
                  kUser,
                  kPassword,
                  "none/fw.bin",
                  {},
                  "file-missing",
                  std::nullopt,
                  "no such folder"},
        CheckCase{"FolderInsteadOfFile",
                  kServer,
                  kUser,
                  kPassword,
                  "images/old",
                  {},
                  "file-missing",
                  std::nullopt,
                  "names a folder"},
        CheckCase{"ServerDown",
                  kServerDown,
                  kUser,
                  kPassword,
                  "fw.bin",
                  {},
                  "unreachable",
                  std::nullopt,
                  "refused the connection"},
        // The connection bound covers the greeting and the login.
        CheckCase{"AcceptsAndNeverGreets",
                  kSilentServer,
                  kUser,
                  kPassword,
                  "fw.bin",
                  {},
                  "unreachable",
                  std::nullopt,
                  "did not answer within 5 s",
                  4500ms,
                  7000ms},
        CheckCase{"AcceptsAndNeverGreetsWithinTimeout",
                  kSilentServer,
                  kUser,
                  kPassword,
                  "fw.bin",
                  {"--timeout", "2"},
                  "unreachable",
                  std::nullopt,
                  "did not answer within 2 s",
                  1500ms,
                  4000ms},
        CheckCase{"AddressWithoutRoute",
                  kNoRoute,
                  kUser,
                  kPassword,
                  "fw.bin",
                  {},
                  "unreachable",
                  std::nullopt,
                  "no route"},
        CheckCase{"NoSection", "", "", "", "", {}, "not-configured", std::nullopt, "no section"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return TestCaseName(info.param.name); });

// The whole index, in index order, in the table; the account's password is in no output, no
// file the check leaves and no line the server logged.
TEST_F(ProductTypeCheckNetnsTest, WholeIndexInOrderAndThePasswordNowhere) {
    struct Entry {
        std::string name, server, password, file;
    };
    const std::vector<Entry> entries = {
        {"B-ok", kServer, kPassword, "fw.bin"},
        {"A-wrong", kServer, kWrongPassword, "fw.bin"},
        {"C-down", kServerDown, kPassword, "fw.bin"},
        {"D-missing", kServer, kPassword, "nothing.bin"},
    };
    ProductTypeTable productTypes(ProfileFile::SetupIni());
    std::vector<std::string> names;
    for (const Entry& e : entries) {
        ASSERT_TRUE(productTypes.writeEntry(e.name, "2.0.0", e.server, kUser, e.password, e.file));
        names.push_back(e.name);
    }
    ASSERT_TRUE(productTypes.writeIndex(names));

    const CommandResult table = check({});
    EXPECT_EQ(table.exitCode, 1) << table.out << table.err;
    EXPECT_EQ(table.out,
              "NAME       SERVER     VERDICT        DETAIL\n"
              "B-ok       127.0.0.1  ok             20000 bytes\n"
              "A-wrong    127.0.0.1  login-refused  the server refused the user name or the "
              "password\n"
              "C-down     127.0.0.3  unreachable    the server refused the connection (nothing "
              "on port 21)\n"
              "D-missing  127.0.0.1  file-missing   the server has no such file for this "
              "account\n");
    const CommandResult json = check({"--format", "json"});
    EXPECT_EQ(json.exitCode, 1);
    std::string everything = table.out + table.err + json.out + json.err + s_ftp->log();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.root()))
        if (entry.is_regular_file() && entry.path().filename() != "secret.key")
            everything += ScopedWorkDir::readFile(entry.path());
    EXPECT_NE(s_ftp->log().find("USER 'fwuser' logged in"), std::string::npos) << s_ftp->log();
    for (const char* secret : {kPassword, kWrongPassword})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;

    // Only the server's own passes count for ok: a check of the right ones alone passes.
    EXPECT_EQ(check({"B-ok"}).exitCode, 0);
}
