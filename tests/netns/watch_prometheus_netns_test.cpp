// The watcher as monitoring sees it, each case inside namespaces of its own: a real
// Prometheus scraping it (and queried over its HTTP API), also over TLS with a password,
// and a broadcast watch.

#include <crypt.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::NetNamespace;

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr char kPrometheus[] = "/usr/bin/prometheus";

// korvadesk_device_up as Prometheus answers an instant query: mac -> value ("1", "0").
std::map<std::string, std::string> QueryDeviceUp(std::string* labels) {
    std::map<std::string, std::string> out;
    const auto response =
        testnet::HttpGet("http://127.0.0.1:9090/api/v1/query?query=korvadesk_device_up");
    if (response.status != 200) return out;
    const Json answer = Json::parse(response.body, nullptr, false);
    if (answer.is_discarded() || answer.value("status", "") != "success") return out;
    for (const Json& series : answer["data"]["result"]) {
        out[series["metric"].value("mac", "")] = series["value"][1].get<std::string>();
        if (labels) *labels = series["metric"].dump();
    }
    return out;
}

std::uint64_t LastRound(const std::string& output) {
    std::uint64_t last = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const Json e = Json::parse(line, nullptr, false);
        if (!e.is_discarded() && e.value("event", "") == "round")
            last = e["round"].get<std::uint64_t>();
    }
    return last;
}

#define REQUIRE(condition, ...)                                                  \
    do {                                                                         \
        if (!(condition)) {                                                      \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                   \
            std::fprintf(stderr, "\n");                                          \
            return 1;                                                            \
        }                                                                        \
    } while (false)

// A folder of the test's own, gone when the test ends.
struct RemovedAtEnd {
    std::filesystem::path path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// In a child that RunWithCleanup watches, so that Prometheus, the watcher and the devices
// are stopped and the namespace removed however the test ends.
int PrometheusScrapesTheWatcher() {
    NetNamespace site("kwprom");
    DeviceFleet::Options inSite;
    inSite.netns = site.name();
    DeviceFleet steady("127.0.0.2-127.0.0.3", {}, inSite);
    auto leaving = std::make_unique<DeviceFleet>("127.0.0.4", std::vector<std::string>{}, inSite);
    auto watcher = site.spawn({testpaths::kCliBin, "watch", "--unicast", "127.0.0.2", "127.0.0.9",
                               "--interface", "127.0.0.1", "--every", "0.5", "--offline-after", "2",
                               "--format", "jsonl", "--metrics", "127.0.0.1:9749"});
    REQUIRE(watcher && watcher->waitForLine("\"event\":\"round\"", 10s),
            "no round from the watcher");

    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvadesk-prometheus-" + std::to_string(::getpid()));
    const RemovedAtEnd removeDir{dir};
    std::filesystem::create_directories(dir / "data");
    std::ofstream(dir / "prometheus.yml") << "global:\n"
                                             "  scrape_interval: 1s\n"
                                             "  scrape_timeout: 1s\n"
                                             "scrape_configs:\n"
                                             "  - job_name: korvadesk\n"
                                             "    static_configs:\n"
                                             "      - targets: ['127.0.0.1:9749']\n"
                                             "        labels: {site: north}\n";
    auto prometheus = site.spawn({kPrometheus, "--config.file=" + (dir / "prometheus.yml").string(),
                                  "--storage.tsdb.path=" + (dir / "data").string(),
                                  "--web.listen-address=127.0.0.1:9090", "--log.level=error"});
    REQUIRE(prometheus, "prometheus did not start");

    auto inside = site.enter();
    const auto waitFor = [&](const std::map<std::string, std::string>& wanted,
                             std::string* labels) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        std::map<std::string, std::string> got;
        while (std::chrono::steady_clock::now() < deadline) {
            got = QueryDeviceUp(labels);
            if (got == wanted) return true;
            std::this_thread::sleep_for(200ms);
        }
        for (const auto& [mac, value] : got)
            std::fprintf(stderr, "  %s = %s\n", mac.c_str(), value.c_str());
        return false;
    };

    std::string labels;
    REQUIRE(
        waitFor(
            {{"00-1A-2B-00-00-02", "1"}, {"00-1A-2B-00-00-03", "1"}, {"00-1A-2B-00-00-04", "1"}},
            &labels),
        "Prometheus never had the three devices up");
    const Json metric = Json::parse(labels);
    REQUIRE(metric.value("site", "") == "north" && metric.value("job", "") == "korvadesk" &&
                metric.value("instance", "") == "127.0.0.1:9749" &&
                metric.contains("software_version"),
            "labels: %s", labels.c_str());

    // A device goes away: the watcher marks it offline, and Prometheus sees it at 0.
    leaving->stop();
    REQUIRE(
        waitFor(
            {{"00-1A-2B-00-00-02", "1"}, {"00-1A-2B-00-00-03", "1"}, {"00-1A-2B-00-00-04", "0"}},
            nullptr),
        "Prometheus never saw the device go down");
    return 0;
}

TEST(WatchPrometheus, ScrapesTheWatcherAndSeesADeviceGoDown) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    if (!std::filesystem::exists(kPrometheus))
        GTEST_SKIP() << kPrometheus << " is missing (scripts/install-deps.sh installs prometheus)";
    EXPECT_EQ(testnet::RunWithCleanup(PrometheusScrapesTheWatcher), 0);
}

// A bcrypt hash of the password, as htpasswd -B makes one (cost 5: quick to check).
std::string BcryptHash(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$2b$", 5, nullptr, 0, salt, sizeof salt)) return {};
    crypt_data data{};
    const char* hash = crypt_r(password.c_str(), salt, &data);
    return hash && hash[0] == '$' ? hash : "";
}

// The scrape targets as Prometheus reports them: job -> (health, lastError).
std::map<std::string, std::pair<std::string, std::string>> Targets() {
    std::map<std::string, std::pair<std::string, std::string>> out;
    const auto response = testnet::HttpGet("http://127.0.0.1:9090/api/v1/targets");
    if (response.status != 200) return out;
    const Json answer = Json::parse(response.body, nullptr, false);
    if (answer.is_discarded() || answer.value("status", "") != "success") return out;
    for (const Json& target : answer["data"]["activeTargets"])
        out[target["labels"].value("job", "")] = {target.value("health", ""),
                                                  target.value("lastError", "")};
    return out;
}

int PrometheusScrapesOverTlsWithAPassword() {
    NetNamespace site("kwtls");
    DeviceFleet::Options inSite;
    inSite.netns = site.name();
    DeviceFleet devices("127.0.0.2", {}, inSite);

    const auto dir = std::filesystem::temp_directory_path() /
                     ("korvadesk-tls-prometheus-" + std::to_string(::getpid()));
    const RemovedAtEnd removeDir{dir};
    std::filesystem::create_directories(dir / "data");
    const std::string cert = (dir / "server.crt").string(), key = (dir / "server.key").string();
    const auto made = testnet::RunCommand(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=korvadesk-test",
         "-addext", "subjectAltName=IP:127.0.0.1"},
        30s);
    REQUIRE(made.exitCode == 0, "openssl: %s", made.err.c_str());
    ::chmod(key.c_str(), 0600);
    const std::string hash = BcryptHash("right horse");
    REQUIRE(!hash.empty(), "no bcrypt hash");
    std::ofstream(dir / "web.yml") << "tls_server_config:\n"
                                      "  cert_file: server.crt\n"
                                      "  key_file: server.key\n"
                                      "basic_auth_users:\n"
                                      "  prometheus: " << hash << "\n";
    ::chmod((dir / "web.yml").c_str(), 0600);

    auto watcher = site.spawn({testpaths::kCliBin, "watch", "--unicast", "127.0.0.2", "127.0.0.3",
                               "--interface", "127.0.0.1", "--every", "0.5", "--format", "jsonl",
                               "--metrics", "127.0.0.1:9749", "--web-config",
                               (dir / "web.yml").string()});
    REQUIRE(watcher && watcher->waitForLine("\"event\":\"round\"", 10s),
            "no round from the watcher");

    // One job with the password, one with a wrong one, both over TLS to the same target.
    const auto job = [&](const std::string& name, const std::string& password) {
        return "  - job_name: " + name +
               "\n"
               "    scheme: https\n"
               "    tls_config:\n"
               "      ca_file: " +
               cert +
               "\n"
               "    basic_auth:\n"
               "      username: prometheus\n"
               "      password: '" +
               password +
               "'\n"
               "    static_configs:\n"
               "      - targets: ['127.0.0.1:9749']\n";
    };
    std::ofstream(dir / "prometheus.yml") << "global:\n"
                                             "  scrape_interval: 1s\n"
                                             "  scrape_timeout: 1s\n"
                                             "scrape_configs:\n"
                                          << job("korvadesk", "right horse")
                                          << job("intruder", "wrong horse");
    auto prometheus = site.spawn({kPrometheus, "--config.file=" + (dir / "prometheus.yml").string(),
                                  "--storage.tsdb.path=" + (dir / "data").string(),
                                  "--web.listen-address=127.0.0.1:9090", "--log.level=error"});
    REQUIRE(prometheus, "prometheus did not start");

    auto inside = site.enter();
    std::map<std::string, std::pair<std::string, std::string>> targets;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        targets = Targets();
        if (targets["korvadesk"].first == "up" && targets["intruder"].first == "down" &&
            QueryDeviceUp(nullptr).count("00-1A-2B-00-00-02"))
            break;
        std::this_thread::sleep_for(200ms);
    }
    REQUIRE(targets["korvadesk"].first == "up", "the scrape with the password: %s %s",
            targets["korvadesk"].first.c_str(), targets["korvadesk"].second.c_str());
    REQUIRE(QueryDeviceUp(nullptr) == (std::map<std::string, std::string>{{"00-1A-2B-00-00-02", "1"}}),
            "Prometheus has no device from the TLS scrape");
    REQUIRE(targets["intruder"].first == "down" &&
                targets["intruder"].second.find("401") != std::string::npos,
            "the scrape with a wrong password: %s %s", targets["intruder"].first.c_str(),
            targets["intruder"].second.c_str());

    // The same by hand: wrong password, none, plain HTTP; then the right one.
    testnet::HttpRequest request;
    request.url = "https://127.0.0.1:9749/metrics";
    request.caFile = cert;
    request.user = "prometheus";
    request.password = "wrong horse";
    auto answer = testnet::HttpGet(request);
    REQUIRE(answer.status == 401 && answer.wwwAuthenticate.rfind("Basic ", 0) == 0 &&
                answer.body.find("korvadesk_") == std::string::npos,
            "wrong password: %ld %s", answer.status, answer.error.c_str());
    request.user.clear();
    answer = testnet::HttpGet(request);
    REQUIRE(answer.status == 401, "no password: %ld %s", answer.status, answer.error.c_str());
    answer = testnet::HttpGet("http://127.0.0.1:9749/metrics");
    REQUIRE(answer.status != 200, "plain HTTP was answered");
    request.user = "prometheus";
    request.password = "right horse";
    answer = testnet::HttpGet(request);
    REQUIRE(answer.status == 200 && answer.body.find("korvadesk_device_up{") != std::string::npos,
            "right password: %ld %s", answer.status, answer.error.c_str());
    return 0;
}

TEST(WatchPrometheus, ScrapesOverTlsWithAPasswordAndAWrongOneIsRefused) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    if (!std::filesystem::exists(kPrometheus))
        GTEST_SKIP() << kPrometheus << " is missing (scripts/install-deps.sh installs prometheus)";
    if (!std::filesystem::exists("/usr/bin/openssl"))
        GTEST_SKIP() << "openssl is missing (scripts/install-deps.sh installs it)";
    EXPECT_EQ(testnet::RunWithCleanup(PrometheusScrapesOverTlsWithAPassword), 0);
}

TEST(WatchMetrics, WarnsWhenTheInventoryIsOpenToTheNetwork) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("kwwarn");
    host.addVeth("w0", "w1");
    host.addAddress("w0", "10.79.0.1/24");
    const std::vector<std::string> watch = {testpaths::kCliBin, "watch", "--unicast", "127.0.0.2",
                                            "127.0.0.3", "--interface", "127.0.0.1", "--every",
                                            "0.1", "--rounds", "1", "--metrics"};
    auto open = watch;
    open.push_back("10.79.0.1:9749");
    const auto opened = host.run(open);
    EXPECT_EQ(opened.exitCode, 0) << opened.err;
    EXPECT_NE(opened.err.find("korvadesk-cli: warning: the metrics on 10.79.0.1:9749"),
              std::string::npos)
        << opened.err;
    auto loopback = watch;
    loopback.push_back("127.0.0.1:9749");
    const auto quiet = host.run(loopback);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST(WatchBroadcast, ResendsTheBroadcastEveryRoundOnTheSameSockets) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    std::string why;
    if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
    NetNamespace host("kwbh"), lan("kwbd");
    host.addVethTo("h0", lan, "d0");
    host.addAddress("h0", "10.78.0.1/24");
    lan.addAddress("d0", "10.78.0.2/24");
    lan.addAddress("d0", "10.78.0.3/24");
    DeviceFleet::Options onLan;
    onLan.netns = lan.name();
    DeviceFleet staying("10.78.0.2", {"--broadcast"}, onLan);
    auto leaving =
        std::make_unique<DeviceFleet>("10.78.0.3", std::vector<std::string>{"--broadcast"}, onLan);

    auto watcher =
        host.spawn({testpaths::kCliBin, "watch", "--broadcast", "--interface", "10.78.0.1",
                    "--every", "0.3", "--offline-after", "2", "--format", "jsonl"});
    ASSERT_TRUE(watcher->waitForLine("\"round\":3,", 10s)) << watcher->output();
    const unsigned before = staying.discoveryRequests("10.78.0.2");
    leaving->stop();
    ASSERT_TRUE(watcher->waitForLine("\"event\":\"offline\"", 10s)) << watcher->output();
    // Back with its up time gone on (not restarted): back, and no change.
    leaving = std::make_unique<DeviceFleet>(
        "10.78.0.3", std::vector<std::string>{"--broadcast", "--uptime", "1000"}, onLan);
    ASSERT_TRUE(watcher->waitForLine("\"event\":\"back\"", 10s)) << watcher->output();
    // A few quiet rounds after it.
    const auto round = LastRound(watcher->output()) + 4;
    ASSERT_TRUE(watcher->waitForLine("\"round\":" + std::to_string(round) + ",", 10s))
        << watcher->output();
    ::kill(watcher->pid(), SIGTERM);
    ASSERT_EQ(watcher->waitForExit(5s), 0) << watcher->output();

    // One broadcast a round reached the devices, and every event came once.
    EXPECT_GE(staying.discoveryRequests("10.78.0.2"), before + 3);
    std::vector<std::string> events;
    std::istringstream lines(watcher->output());
    for (std::string line; std::getline(lines, line);) {
        const Json e = Json::parse(line);
        if (e["event"] != "round")
            events.push_back(e["event"].get<std::string>() + " " +
                             e["ip_address"].get<std::string>());
    }
    // The two first replies to one broadcast come in either order.
    if (events.size() >= 2) std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events, (std::vector<std::string>{"appeared 10.78.0.2", "appeared 10.78.0.3",
                                                "offline 10.78.0.3", "back 10.78.0.3"}))
        << watcher->output();
}

}  // namespace
