// The metrics endpoint's web configuration as the watcher reads it: what it takes, what it
// refuses and with which words, files of other users and keys others may read.

#include "watch/metrics_web_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace {

// "secret", cost 10.
constexpr char kHash[] = "$2b$10$Y/qwTzysIbKMzVZwy81qSuyHBGozYH2RUkTMfWVW/pBv2IUpg4Tgu";
constexpr char kCert[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
constexpr char kKey[] = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n";

void Write(const std::filesystem::path& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

std::string Tls(const std::string& extra = "") {
    return "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n" + extra;
}

std::string Users(const std::string& hash = kHash) {
    return "basic_auth_users:\n  prometheus: " + hash + "\n";
}

struct ReadCase {
    std::string name;
    std::string config;
    std::string refused;  // empty: read; else a part of the message
    // Done to the folder's files before the read (after the usual files are written).
    std::function<bool(const std::filesystem::path&)> prepare = nullptr;
};

class MetricsWebConfigRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(MetricsWebConfigRead, TakesOrRefusesWithAClearMessage) {
    const ReadCase& c = GetParam();
    ScopedWorkDir dir;
    const auto root = dir.root();
    Write(root / "web.yml", c.config, 0600);
    Write(root / "server.crt", kCert, 0644);
    Write(root / "server.key", kKey, 0600);
    if (c.prepare && !c.prepare(root)) GTEST_SKIP() << "needs root to give a file away";
    std::string error;
    const auto config = ReadMetricsWebConfig((root / "web.yml").string(), &error);
    if (c.refused.empty()) {
        ASSERT_TRUE(config) << error;
        return;
    }
    EXPECT_FALSE(config);
    EXPECT_NE(error.find(c.refused), std::string::npos) << error;
}

bool GiveAway(const std::filesystem::path& path) {
    // 65534: nobody.
    return ::geteuid() == 0 && ::chown(path.c_str(), 65534, 65534) == 0;
}

INSTANTIATE_TEST_SUITE_P(
    Files, MetricsWebConfigRead,
    ::testing::Values(
        ReadCase{"tls and users", Tls() + Users(), ""},
        ReadCase{"an empty file", "", ""},
        ReadCase{"users alone", Users(), ""},
        ReadCase{"every key offered",
                 Tls("  min_version: TLS13\n  client_auth_type: NoClientCert\n") + Users() +
                     "http_server_config:\n  http2: false\n",
                 ""},
        ReadCase{"a config readable by all (hashes are no secret)", Users(), "",
                 [](const auto& root) { return ::chmod((root / "web.yml").c_str(), 0644) == 0; }},
        ReadCase{"an unknown key", "tls_config:\n  cert_file: a\n", "unknown key 'tls_config'"},
        ReadCase{"an unknown key under tls", Tls("  certfile: x\n"),
                 "unknown key 'certfile' in tls_server_config"},
        ReadCase{"client certificates", Tls("  client_auth_type: RequireAndVerifyClientCert\n"),
                 "client_auth_type 'RequireAndVerifyClientCert' is not supported"},
        ReadCase{"a client CA", Tls("  client_ca_file: ca.crt\n"),
                 "tls_server_config.client_ca_file is not supported"},
        ReadCase{"an old TLS", Tls("  min_version: TLS10\n"), "TLS10 is not offered"},
        ReadCase{"headers", "http_server_config:\n  headers:\n    X-A: b\n",
                 "http_server_config.headers is not supported"},
        ReadCase{"a clear-text password", Users("secret"), "is not a bcrypt hash"},
        ReadCase{"a hash of another kind",
                 Users("$6$salt$IxDD3jeSOb5eB1CX5LBsqZFVkJdido3OUILO5Ifz5iwMuTS4XMS130MTSuDDl3aCI6"
                       "WouIL9AjRbLCelDCy.g."),
                 "is not a bcrypt hash"},
        ReadCase{"a bcrypt cost out of range", Users(std::string(kHash).replace(4, 2, "03")),
                 "is not a bcrypt hash"},
        ReadCase{"a user name with a colon", "basic_auth_users:\n  'a:b': " + std::string(kHash),
                 "is no user name"},
        ReadCase{"a user twice", Users() + "  prometheus: " + kHash + "\n", "twice"},
        ReadCase{"users as a list", "basic_auth_users:\n  - a\n", "must be a mapping"},
        ReadCase{"not YAML", "tls_server_config: [a, b\n", "not valid YAML"},
        ReadCase{"tls without a key", "tls_server_config:\n  cert_file: server.crt\n",
                 "needs cert_file and key_file"},
        ReadCase{"a missing cert", Tls(), "cannot read",
                 [](const auto& root) { return ::unlink((root / "server.crt").c_str()) == 0; }},
        ReadCase{"a cert that is no certificate", Tls(), "holds no PEM certificate",
                 [](const auto& root) {
                     Write(root / "server.crt", "hello\n", 0644);
                     return true;
                 }},
        ReadCase{"a world-readable key", Tls(), "server.key (key_file) is open to other users",
                 [](const auto& root) { return ::chmod((root / "server.key").c_str(), 0644) == 0; }},
        ReadCase{"a config others may change", Users(), "may be changed by other users",
                 [](const auto& root) { return ::chmod((root / "web.yml").c_str(), 0666) == 0; }},
        ReadCase{"another user's config", Users(), "belongs to another user (uid 65534)",
                 [](const auto& root) { return GiveAway(root / "web.yml"); }},
        ReadCase{"another user's key", Tls(), "belongs to another user",
                 [](const auto& root) { return GiveAway(root / "server.key"); }},
        ReadCase{"a folder as config", Users(), "is not a regular file",
                 [](const auto& root) {
                     std::filesystem::remove(root / "web.yml");
                     return std::filesystem::create_directory(root / "web.yml");
                 }}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST(MetricsWebConfig, FileNamesAreTheConfigurationsNeighbours) {
    std::string error;
    const auto config = ParseMetricsWebConfig(
        "tls_server_config:\n  cert_file: a.crt\n  key_file: /etc/k.key\n", "/srv/web", &error);
    ASSERT_TRUE(config && config->tls) << error;
    EXPECT_EQ(config->tls->certFile, "/srv/web/a.crt");
    EXPECT_EQ(config->tls->keyFile, "/etc/k.key");
    EXPECT_FALSE(config->tls->tls13Only);
}

TEST(MetricsWebConfig, ParsingNeverThrows) {
    for (const char* text : {"\x01\x02", "[[[[[[[[[[", "a: !!binary x", "&a [*a]", "? : :",
                             "tls_server_config: *missing", "\xff\xfe", "basic_auth_users: 3"}) {
        std::string error;
        EXPECT_NO_THROW({
            const auto config = ParseMetricsWebConfig(text, ".", &error);
            if (!config) {
                EXPECT_FALSE(error.empty()) << text;
            }
        });
    }
}

TEST(MetricsWebConfig, PasswordsAreCheckedAgainstTheirBcryptHash) {
    EXPECT_TRUE(BcryptPasswordMatches("secret", kHash));
    EXPECT_FALSE(BcryptPasswordMatches("Secret", kHash));
    EXPECT_FALSE(BcryptPasswordMatches("", kHash));
    EXPECT_FALSE(BcryptPasswordMatches("secret", "secret"));
    // The same hash under the other bcrypt prefixes checks the same password.
    EXPECT_TRUE(BcryptPasswordMatches("secret", std::string(kHash).replace(2, 1, "y")));
}

}  // namespace
