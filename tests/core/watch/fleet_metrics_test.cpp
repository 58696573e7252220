// The watch in the Prometheus text format: device texts from outside in label values.

#include "watch/fleet_metrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "watch/prometheus_text.h"
#include "support/device_field.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"

namespace {

using namespace std::chrono_literals;

// One input for PrometheusLabelValue with the exact bytes it must return. label is the escaped
// text without the quotes around it, which the metric line adds. name is free text, since
// TestCaseName turns it into the name of the test instance.
struct LabelCase {
    std::string name;
    std::string text;
    std::string label;
};

class PrometheusLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PrometheusLabel, IsCutAndEscaped) {
    EXPECT_EQ(PrometheusLabelValue(GetParam().text), GetParam().label);
}

// U+FFFD, the Unicode replacement character, in UTF-8: three bytes that stand in the expected
// labels wherever a control character or a malformed byte was.
const std::string kFffd = "\xEF\xBF\xBD";

// The replacement goes by character where the input is well formed and by byte where it is not.
// The C1 control's two bytes C2 9B give one U+FFFD, while the cut-off sequence E2 82 and the
// overlong C0 AF give two each. A literal is split after a hex escape when the next letter is a
// hex digit: "\x9Bb" would be read as one longer escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, PrometheusLabel,
    ::testing::Values(LabelCase{"plain", "AP200 v1.2", "AP200 v1.2"},
                      LabelCase{"quote", "say \"hi\"", "say \\\"hi\\\""},
                      LabelCase{"backslash", "C:\\dev\\", "C:\\\\dev\\\\"},
                      LabelCase{"newline", "two\nlines", "two\\nlines"},
                      LabelCase{"quote at the end", "x\\\"", "x\\\\\\\""},
                      LabelCase{"controls", std::string("a\rb\tc\x01\x7f", 7),
                                "a" + kFffd + "b" + kFffd + "c" + kFffd + kFffd},
                      LabelCase{"C1 control",
                                "a\xC2\x9B"
                                "b",
                                "a" + kFffd + "b"},
                      LabelCase{"not UTF-8", "\xFF\xC3(\xE2\x82",
                                kFffd + kFffd + "(" + kFffd + kFffd},
                      LabelCase{"overlong form", "\xC0\xAF", kFffd + kFffd},
                      LabelCase{"UTF-8 kept",
                                "Gr\xC3\xBC\xC3\x9F"
                                "e \xE2\x82\xAC",
                                "Gr\xC3\xBC\xC3\x9F"
                                "e \xE2\x82\xAC"},
                      LabelCase{"31 bytes", std::string(31, 'q'), std::string(31, 'q')},
                      LabelCase{"cut at 64 bytes", std::string(70, 'x'), std::string(64, 'x')},
                      // A character that would cross the bound is left out whole.
                      LabelCase{"cut before a character", std::string(63, 'x') + "\xE2\x82\xAC",
                                std::string(63, 'x')},
                      // The bound counts the text, not its escapes.
                      LabelCase{"escapes beyond the bound", std::string(64, '"'),
                                [] {
                                    // 64 quotes fill the bound exactly, so none is cut, and each
                                    // becomes a backslash and a quote: 128 bytes are expected from
                                    // 64.
                                    std::string out;
                                    for (int i = 0; i < 64; ++i) out += "\\\"";
                                    return out;
                                }()}),
    [](const auto& info) { return TestCaseName(info.param.name); });

// A device with every label field filled, so that a test changes only the field it is about. The
// up time is text like the rest; the uptime family shows it as the sample 3600.
DeviceInfo Device(const std::string& mac, const std::string& ip) {
    DeviceInfo d;
    SetField(d.mac_address, mac);
    SetField(d.ip_address, ip);
    SetField(d.model, "KV-1");
    SetField(d.product_type, "AP200");
    SetField(d.sw_version, "1.0");
    SetField(d.up_time, "3600");
    return d;
}

// Returns the matching lines in the order of the text and without their newlines, so comparing the
// whole vector also checks the order of the samples. A prefix that ends in "{" leaves out the #
// HELP and # TYPE lines and any family with a longer name. No match gives an empty vector, so
// index [0] needs a line known to be there.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST(FleetMetrics, HostileDeviceTextsStayInsideTheirLabels) {
    FleetWatch watch;
    watch.beginRound({});
    DeviceInfo hostile = Device("00-1A-2B-00-00-01", "10.0.0.1");
    // Every field at its full 31 bytes.
    SetField(hostile.model, "m\"} korvadesk_device_up{x=\"1\"} ");
    // 23 bytes of forged exposition lines and 8 backslashes make 31. Written raw, its newlines
    // would start a # TYPE line and a sample "x 1".
    SetField(hostile.product_type, "p\n# TYPE x counter\nx 1\n" + std::string(8, '\\'));
    SetField(hostile.sw_version, std::string("\\\"\xFF\x01\x7f") + std::string(26, 'v'));
    // A shorter length would mean that part of a text was lost on its way into the field, and the
    // label expected below would no longer fit.
    ASSERT_EQ(std::strlen(hostile.model), 31u);
    ASSERT_EQ(std::strlen(hostile.product_type), 31u);
    ASSERT_EQ(std::strlen(hostile.sw_version), 31u);
    watch.observe(hostile, {});
    const std::string text = RenderFleetMetrics(watch, ScanTotals{});

    // The model holds this prefix too, but in the middle of its label, so only the real sample may
    // match.
    const auto up = LinesStartingWith(text, "korvadesk_device_up{");
    ASSERT_EQ(up.size(), 1u) << text;
    // Each backslash doubles (8 become 16), each newline becomes a backslash and an n, and the
    // bytes FF, 01 and 7F give one U+FFFD each.
    EXPECT_EQ(up[0],
              "korvadesk_device_up{mac=\"00-1A-2B-00-00-01\",ip=\"10.0.0.1\","
              "model=\"m\\\"} korvadesk_device_up{x=\\\"1\\\"} \","
              "product_type=\"p\\n# TYPE x counter\\nx 1\\n" +
                  std::string(16, '\\') +
                  "\","
                  "software_version=\"\\\\\\\"" +
                  kFffd + kFffd + kFffd + std::string(26, 'v') + "\"} 1");
    // Nothing a device sent starts a line of its own.
    EXPECT_TRUE(LinesStartingWith(text, "x ").empty());
    // One for each family rendered without a context. The "# TYPE x counter" in the product type
    // would be the seventh, and a family added to the plain output changes this number too.
    EXPECT_EQ(LinesStartingWith(text, "# TYPE").size(), 6u);
}

TEST(FleetMetrics, StatesCountsAndADeviceThatIsForgottenLeaves) {
    FleetWatchOptions options;
    // A single round without an answer is enough to turn a device offline.
    options.offlineAfterRounds = 1;
    options.forgetAfter = 30s;
    std::string error;
    // The list holds 01 and 09 but not 02. With 01 and 02 answering, the three devices are one
    // listed and seen, one seen but unlisted, and one listed but never seen.
    auto inventory = DeviceInventory::Parse(
        "mac_address,ip_address,model\n00-1A-2B-00-00-01,10.0.0.1,KV-1\n00-1A-2B-00-00-09,10.0.0.9,"
        "KV-9\n",
        "list.csv", &error);
    ASSERT_TRUE(inventory) << error;
    FleetWatch watch(options, std::move(inventory));
    // All times are passed in, so the test steps over the forget time without waiting.
    const FleetWatch::TimePoint t0{};
    watch.beginRound(t0);
    watch.observe(Device("00-1A-2B-00-00-01", "10.0.0.1"), t0);
    watch.observe(Device("00-1A-2B-00-00-02", "10.0.0.2"), t0);
    watch.endRound(t0 + 1s, {});
    // Rounds, requests and the duration in seconds, as the korvadesk_scan_ lines below show. They
    // come from the caller and not from the watch, so they stay the same through the later rounds.
    ScanTotals totals{1, 254, 0.25};
    std::string text = RenderFleetMetrics(watch, totals);
    const std::string labels1 =
        "{mac=\"00-1A-2B-00-00-01\",ip=\"10.0.0.1\",model=\"KV-1\",product_type=\"AP200\","
        "software_version=\"1.0\"}";
    const std::string labels2 =
        "{mac=\"00-1A-2B-00-00-02\",ip=\"10.0.0.2\",model=\"KV-1\",product_type=\"AP200\","
        "software_version=\"1.0\"}";
    // The listed device that never answered: up 0 with what the list says, no up time.
    const std::string labels9 =
        "{mac=\"00-1A-2B-00-00-09\",ip=\"10.0.0.9\",model=\"KV-9\",product_type=\"\","
        "software_version=\"\"}";
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_device_up{"),
              (std::vector<std::string>{"korvadesk_device_up" + labels1 + " 1",
                                        "korvadesk_device_up" + labels2 + " 1",
                                        "korvadesk_device_up" + labels9 + " 0"}));
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_device_uptime_seconds{"),
              (std::vector<std::string>{"korvadesk_device_uptime_seconds" + labels1 + " 3600",
                                        "korvadesk_device_uptime_seconds" + labels2 + " 3600"}));
    // The states overlap: 02 counts as online and as unexpected, so the four numbers add up to 4
    // for three devices.
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_devices{"),
              (std::vector<std::string>{"korvadesk_devices{state=\"online\"} 2",
                                        "korvadesk_devices{state=\"offline\"} 0",
                                        "korvadesk_devices{state=\"missing\"} 1",
                                        "korvadesk_devices{state=\"unexpected\"} 1"}));
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_scan_"),
              (std::vector<std::string>{"korvadesk_scan_duration_seconds 0.25",
                                        "korvadesk_scan_rounds_total 1",
                                        "korvadesk_scan_requests_total 254"}));

    // Both go silent: up 0, no up time; past the forget time the unlisted one leaves.
    watch.beginRound(t0 + 1s);
    // No observe since beginRound: this is the one missed round that offlineAfterRounds allows. At
    // 2 s of silence nobody is forgotten yet, so all three keep their up line.
    watch.endRound(t0 + 2s, {});
    text = RenderFleetMetrics(watch, totals);
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_device_up{").size(), 3u);
    EXPECT_TRUE(LinesStartingWith(text, "korvadesk_device_uptime_seconds{").empty());
    // 09 is down as well but counts as missing, not offline, hence 2 and not 3.
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_devices{state=\"offline\"}")[0],
              "korvadesk_devices{state=\"offline\"} 2");
    // Last seen at t0, both are now silent for longer than the 30 s of forgetAfter.
    watch.beginRound(t0 + 40s);
    watch.endRound(t0 + 41s, {});
    text = RenderFleetMetrics(watch, totals);
    // Once forgotten, a listed device is back to what the list says: MAC, address and model stay,
    // while the product type and version it had reported are blank.
    const std::string listedAgain =
        "{mac=\"00-1A-2B-00-00-01\",ip=\"10.0.0.1\",model=\"KV-1\",product_type=\"\","
        "software_version=\"\"}";
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_device_up{"),
              (std::vector<std::string>{"korvadesk_device_up" + listedAgain + " 0",
                                        "korvadesk_device_up" + labels9 + " 0"}));
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_devices{state=\"offline\"}")[0],
              "korvadesk_devices{state=\"offline\"} 0");
    // 01 has gone over from offline to missing and joins 09.
    EXPECT_EQ(LinesStartingWith(text, "korvadesk_devices{state=\"missing\"}")[0],
              "korvadesk_devices{state=\"missing\"} 2");
}

}  // namespace

namespace {

// Finds the sample by name and MAC, which works because mac is the first label of each device
// line. The value is what follows the last space, as label values may hold spaces themselves.
// "none" means that there is no sample, which the tests must tell apart from a value of 0.
std::string SampleValue(const std::string& text, const std::string& name, const std::string& mac) {
    for (const std::string& line : LinesStartingWith(text, name + "{mac=\"" + mac + "\""))
        return line.substr(line.rfind(' ') + 1);
    return "none";
}

TEST(FleetMetrics, LastSightingAsWallTimeAndVersionAgainstItsProductType) {
    ScopedWorkDir dir;
    // AP200 wants 1.0; BR500 has a section without P_Type (unconfigured); CPE none at all.
    ScopedWorkDir::writeFile(dir.root() / "setup.ini",
                             "[ap200]\nP_Type=3\nSwVer=1.0\n[BR500]\nSwVer=7\n");
    // The section is [ap200] while the devices report AP200: the match must ignore case, or the
    // first two devices would have no outdated sample.
    const ProductTypeVersions versions(ProfileFile((dir.root() / "setup.ini").string()));

    FleetWatch watch;
    const FleetWatch::TimePoint start{std::chrono::hours(10)};
    watch.beginRound(start);
    DeviceInfo current = Device("00-1A-2B-00-00-01", "10.0.0.1");
    DeviceInfo behind = Device("00-1A-2B-00-00-02", "10.0.0.2");
    SetField(behind.sw_version, "0.9");
    DeviceInfo unconfigured = Device("00-1A-2B-00-00-03", "10.0.0.3");
    SetField(unconfigured.product_type, "BR500");
    DeviceInfo none = Device("00-1A-2B-00-00-04", "10.0.0.4");
    SetField(none.product_type, "CPE");
    watch.observe(current, start);
    // The half second is dropped from the timestamp: 1800000000 + 2.5 s is expected as 1800000002.
    watch.observe(behind, start + 2500ms);
    watch.observe(unconfigured, start + 7s);
    // Known from before, offline: its sighting is the store's.
    watch.seed(none, false, start - 1h, 0);

    // Ties the watch's own time to wall time: start is second 1,800,000,000, and each sighting is
    // placed by its distance from start. The seeded one, an hour earlier, comes to 1,800,000,000 -
    // 3600 = 1799996400.
    const WallClockAnchor clock{start, std::chrono::system_clock::time_point(
                                           std::chrono::seconds(1'800'000'000))};
    const std::string text = RenderFleetMetrics(watch, ScanTotals{}, {clock, &versions, std::nullopt});
    const std::string seen = "korvadesk_device_last_seen_timestamp_seconds";
    EXPECT_EQ(SampleValue(text, seen, "00-1A-2B-00-00-01"), "1800000000") << text;
    EXPECT_EQ(SampleValue(text, seen, "00-1A-2B-00-00-02"), "1800000002") << text;
    EXPECT_EQ(SampleValue(text, seen, "00-1A-2B-00-00-03"), "1800000007") << text;
    EXPECT_EQ(SampleValue(text, seen, "00-1A-2B-00-00-04"), "1799996400") << text;
    const std::string outdated = "korvadesk_device_outdated";
    EXPECT_EQ(SampleValue(text, outdated, "00-1A-2B-00-00-01"), "0") << text;
    EXPECT_EQ(SampleValue(text, outdated, "00-1A-2B-00-00-02"), "1") << text;
    // Without a configured version to compare with, there is no sample at all; a 0 would claim
    // that the device is up to date.
    EXPECT_EQ(SampleValue(text, outdated, "00-1A-2B-00-00-03"), "none") << text;
    EXPECT_EQ(SampleValue(text, outdated, "00-1A-2B-00-00-04"), "none") << text;
    EXPECT_EQ(LinesStartingWith(text, "# TYPE " + seen + " gauge").size(), 1u);
    EXPECT_EQ(LinesStartingWith(text, "# HELP " + outdated + " ").size(), 1u);

    // Without a clock or product types the families are left out, as before.
    const std::string plain = RenderFleetMetrics(watch, ScanTotals{});
    // Searches the whole text, so the # HELP and # TYPE lines of the family must be gone too, not
    // only its samples.
    EXPECT_EQ(plain.find(seen), std::string::npos);
    EXPECT_EQ(plain.find(outdated), std::string::npos);
}

}  // namespace

namespace {

TEST(FleetMetrics, AQueuedStoreTellsWhetherItsServerTakesTheWritesAndHowManyWait) {
    FleetWatch watch{FleetWatchOptions{}};
    // The common prefix of the three store families: without a store in the context none of them
    // has a sample.
    EXPECT_TRUE(LinesStartingWith(RenderFleetMetrics(watch, ScanTotals{}), "korvadesk_store").empty());
    // An idle queue with its server up, then a server that is down with writes waiting and
    // dropped. 1234 and 7 differ, so a mix-up of length and dropped would show.
    for (const StoreQueueStatus status : {StoreQueueStatus{true, 0, 0}, StoreQueueStatus{false, 1234, 7}}) {
        FleetMetricsContext context;
        context.store = status;
        const std::string text = RenderFleetMetrics(watch, ScanTotals{}, context);
        // These samples have no labels, so the name is followed by a space and not by "{".
        EXPECT_EQ(LinesStartingWith(text, "korvadesk_store_up "),
                  std::vector<std::string>{status.up ? "korvadesk_store_up 1" : "korvadesk_store_up 0"});
        EXPECT_EQ(LinesStartingWith(text, "korvadesk_store_queue_length "),
                  std::vector<std::string>{"korvadesk_store_queue_length " + std::to_string(status.length)});
        EXPECT_EQ(LinesStartingWith(text, "korvadesk_store_queue_dropped_total "),
                  std::vector<std::string>{"korvadesk_store_queue_dropped_total " + std::to_string(status.dropped)});
        EXPECT_NE(text.find("# TYPE korvadesk_store_up gauge\n"), std::string::npos);
    }
}

}  // namespace
