// What a client can hold of the watcher's metrics endpoint, on 127.86.0.0/16: slow clients
// that never finish their request neither keep a scrape out nor hold up the stop; one
// address gets a few connections, each for a bounded time; a request is small and has no
// body.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/device_fleet.h"
#include "support/http_get.h"
#include "support/net_namespace.h"
#include "support/slow_clients.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

using testnet::ChildProcess;
using testnet::HttpAnswer;
using testnet::HttpGet;
using testnet::HttpRequest;
using testnet::SlowClients;

namespace {

using namespace std::chrono_literals;

constexpr char kServer[] = "127.86.0.1";
constexpr std::uint16_t kPort = 9749;
const std::string kUrl = "http://127.86.0.1:9749/metrics";

std::unique_ptr<ChildProcess> StartWatcher() {
    auto watcher = ChildProcess::Start({testpaths::kCliBin, "watch", "--unicast", "127.86.0.2",
                                        "127.86.0.9", "--interface", kServer, "--every", "0.3",
                                        "--format", "jsonl", "--metrics", kServer});
    EXPECT_TRUE(watcher->waitForLine("\"event\":\"round\",\"round\":1,", 10s)) << watcher->output();
    return watcher;
}

HttpRequest Request(const std::string& url, const std::string& method = "GET") {
    HttpRequest request;
    request.url = url;
    request.method = method;
    return request;
}

std::size_t CountLines(const std::string& text, const std::string& prefix) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
    return n;
}

TEST(MetricsLimits, FiveHundredSlowClientsNeitherKeepAScrapeOutNorHoldUpTheStop) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    std::string why;
    if (!testnet::RaiseDescriptorLimit(1200, &why)) GTEST_SKIP() << why;
    DeviceFleet fleet("127.86.0.2-127.86.0.4");
    auto watcher = StartWatcher();

    // 50 addresses with 10 connections each: under the limit for one address, so the
    // server holds every one of them.
    std::vector<std::string> sources;
    for (int i = 1; i <= 50; ++i) sources.push_back("127.86.1." + std::to_string(i));
    SlowClients slow(kServer, kPort, sources, 10);
    ASSERT_EQ(slow.connectAll(), 500u);
    ASSERT_TRUE(slow.waitPasses(2, 10s));
    EXPECT_EQ(slow.open(), 500u) << "the server let slow clients go before their time";

    HttpRequest scrape;
    scrape.url = kUrl;
    scrape.sourceAddress = "127.86.2.1";
    const HttpAnswer answer = HttpGet(scrape);
    ASSERT_EQ(answer.status, 200) << answer.error;
    EXPECT_EQ(CountLines(answer.body, "korvadesk_device_up{"), 3u) << answer.body;

    ::kill(watcher->pid(), SIGTERM);
    EXPECT_EQ(watcher->waitForExit(5s), 0) << watcher->output();
    // Its end closed them all.
    EXPECT_TRUE(slow.waitOpenAtMost(0, 5s)) << slow.open() << " still open";
}

TEST(MetricsLimits, OneAddressGetsAFewConnectionsEachForABoundedTime) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    std::string why;
    if (!testnet::RaiseDescriptorLimit(256, &why)) GTEST_SKIP() << why;
    auto watcher = StartWatcher();
    // 100 ms between bytes: an idle timeout alone would never end these.
    SlowClients slow(kServer, kPort, {"127.86.3.1"}, 40, 100ms);
    ASSERT_EQ(slow.connectAll(), 40u);
    // Past the limit for one address: closed at once.
    ASSERT_TRUE(slow.waitOpenAtMost(16, 5s)) << slow.open();
    ASSERT_TRUE(slow.waitPasses(3, 5s));
    EXPECT_EQ(slow.open(), 16u);
    // Another address still gets its scrape.
    HttpRequest scrape;
    scrape.url = kUrl;
    scrape.sourceAddress = "127.86.3.2";
    EXPECT_EQ(HttpGet(scrape).status, 200);
    // However busy they keep it, each connection ends after its lifetime.
    EXPECT_TRUE(slow.waitOpenAtMost(0, 30s)) << slow.open() << " still open";
}

TEST(MetricsLimits, ARequestIsSmallAndHasNoBody) {
    ScopedWorkDir workDir;  // the fleet database of the watch is its own
    auto watcher = StartWatcher();
    struct Case {
        const char* name;
        HttpRequest request;
        long status;
    };
    HttpRequest withBody = Request(kUrl);
    withBody.body = "x=1";
    HttpRequest post = Request(kUrl, "POST");
    post.body = "x=1";
    HttpRequest bigHeaders = Request(kUrl);
    bigHeaders.headers = {"X-Big: " + std::string(20000, 'a')};
    HttpRequest chunked = Request(kUrl);
    chunked.headers = {"Transfer-Encoding: chunked"};
    chunked.body = "x";
    const Case cases[] = {
        {"a GET", Request(kUrl), 200},
        {"a HEAD", Request(kUrl, "HEAD"), 200},
        {"another path", Request("http://127.86.0.1:9749/"), 404},
        {"a GET with a body", withBody, 413},
        {"a chunked body", chunked, 413},
        {"a POST", post, 405},
        {"a DELETE", Request(kUrl, "DELETE"), 405},
        {"headers past the connection's memory", bigHeaders, 431},
    };
    for (const Case& c : cases) {
        const HttpAnswer answer = HttpGet(c.request);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.error;
        if (c.status != 200) {
            EXPECT_EQ(answer.body.find("korvadesk_"), std::string::npos) << c.name;
        }
    }
}

}  // namespace
