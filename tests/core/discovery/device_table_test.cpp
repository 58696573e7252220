#include "discovery/device_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

DeviceInfo Device(const std::string& ip, const std::string& mac = "",
                  const std::string& model = "") {
    DeviceInfo d;
    std::strncpy(d.ip_address, ip.c_str(), sizeof d.ip_address - 1);
    std::strncpy(d.mac_address, mac.c_str(), sizeof d.mac_address - 1);
    std::strncpy(d.model, model.c_str(), sizeof d.model - 1);
    return d;
}

TEST(DeviceTable, KeepsInsertionOrderAndNumbersByRowCount) {
    DeviceTable table;
    const std::vector<std::string> ips = {"10.0.0.9", "10.0.0.2", "192.168.1.20", "10.0.0.10"};
    for (std::size_t i = 0; i < ips.size(); ++i) {
        DeviceInfo d = Device(ips[i]);
        d.index = 77;  // ignored and overwritten
        EXPECT_TRUE(table.add(d));
        EXPECT_EQ(d.index, static_cast<int>(i));
    }
    ASSERT_EQ(table.size(), ips.size());
    const auto all = table.snapshot();
    for (std::size_t i = 0; i < ips.size(); ++i) {
        EXPECT_EQ(std::string(all[i].ip_address), ips[i]);
        EXPECT_EQ(all[i].index, static_cast<int>(i));
        EXPECT_EQ(std::string(table.at(i)->ip_address), ips[i]);
    }
    EXPECT_FALSE(table.at(ips.size()).has_value());
}

TEST(DeviceTable, DropsARepeatedAddressButStillSetsItsIndex) {
    DeviceTable table;
    DeviceInfo first = Device("10.0.0.5", "00-1A-2B-3C-4D-5E", "first");
    DeviceInfo other = Device("10.0.0.6");
    DeviceInfo repeat = Device("10.0.0.5", "AA-AA-AA-AA-AA-AA", "second");
    ASSERT_TRUE(table.add(first));
    ASSERT_TRUE(table.add(other));
    EXPECT_FALSE(table.add(repeat));
    EXPECT_EQ(repeat.index, 2);  // the row count it was given, as the window's rule sets it
    ASSERT_EQ(table.size(), 2u);
    // The first record stays; the repeat changed nothing.
    EXPECT_STREQ(table.findByIp("10.0.0.5")->model, "first");
    EXPECT_FALSE(table.findByMac("AA-AA-AA-AA-AA-AA").has_value());
}

TEST(DeviceTable, AddressesCompareAsExactText) {
    DeviceTable table;
    DeviceInfo a = Device("10.0.0.1");
    DeviceInfo b = Device("10.0.0.10");
    DeviceInfo c = Device("10.0.0.1 ");
    EXPECT_TRUE(table.add(a));
    EXPECT_TRUE(table.add(b));
    EXPECT_TRUE(table.add(c));
    EXPECT_EQ(table.size(), 3u);
}

TEST(DeviceTable, UsesTheRowCountTheListGives) {
    DeviceTable table;
    DeviceInfo d = Device("10.0.0.1");
    EXPECT_TRUE(table.add(d, 5));
    EXPECT_EQ(d.index, 5);
    EXPECT_EQ(table.findByIndex(5)->index, 5);
    EXPECT_FALSE(table.findByIndex(0).has_value());
}

TEST(DeviceTable, FindsByAddressMacAndIndex) {
    DeviceTable table;
    for (int i = 0; i < 5; ++i) {
        DeviceInfo d = Device(std::string("10.0.1.") + std::to_string(i + 1),
                              std::string("00-00-00-00-00-0") + std::to_string(i),
                              std::string("m") + std::to_string(i));
        table.add(d);
    }
    EXPECT_STREQ(table.findByIp("10.0.1.3")->model, "m2");
    EXPECT_STREQ(table.findByMac("00-00-00-00-00-04")->ip_address, "10.0.1.5");
    EXPECT_STREQ(table.findByIndex(1)->ip_address, "10.0.1.2");
    EXPECT_FALSE(table.findByIp("10.0.1.6").has_value());
    EXPECT_FALSE(table.findByMac("00-00-00-00-00-05").has_value());
}

TEST(DeviceTable, ClearEmptiesAndForgetsAddresses) {
    DeviceTable table;
    DeviceInfo a = Device("10.0.0.1");
    DeviceInfo b = Device("10.0.0.2");
    table.add(a);
    table.add(b);
    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.findByIp("10.0.0.1").has_value());
    DeviceInfo again = Device("10.0.0.2");
    EXPECT_TRUE(table.add(again));
    EXPECT_EQ(again.index, 0);
    EXPECT_STREQ(table.findByIp("10.0.0.2")->ip_address, "10.0.0.2");
}

TEST(DeviceTable, AnAddressFieldWithoutTerminatorIsReadWithinItsWidth) {
    DeviceTable table;
    DeviceInfo d;
    std::memset(d.ip_address, '7', sizeof d.ip_address);
    EXPECT_TRUE(table.add(d));
    EXPECT_TRUE(table.findByIp(std::string(sizeof d.ip_address, '7')).has_value());
}

// Two threads as in the application (a discovery thread adding, the window reading),
// more of each to make races likely; run under the thread sanitizer too.
TEST(DeviceTable, StaysConsistentUnderConcurrentAddsAndReads) {
    DeviceTable table;
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 2000;
    constexpr int kDistinct = 3000;  // writers overlap: many repeats
    std::atomic<bool> writing{true};
    std::atomic<int> addedCount{0};
    std::atomic<bool> readerSawBadState{false};

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                const int n = (i * 7 + w * 997) % kDistinct;
                DeviceInfo d = Device(std::string("10.1.") + std::to_string(n / 250) + "." +
                                      std::to_string(n % 250 + 1));
                if (table.add(d)) addedCount.fetch_add(1);
            }
        });
    }
    std::thread reader([&] {
        while (writing.load()) {
            const auto all = table.snapshot();
            std::set<std::string> seen;
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (all[i].index != static_cast<int>(i) || !seen.insert(all[i].ip_address).second)
                    readerSawBadState = true;
            }
            if (!all.empty() && !table.findByIp(all.back().ip_address)) readerSawBadState = true;
        }
    });
    for (auto& t : writers) t.join();
    writing = false;
    reader.join();

    EXPECT_FALSE(readerSawBadState.load());
    const auto all = table.snapshot();
    EXPECT_EQ(static_cast<int>(all.size()), addedCount.load());
    std::set<std::string> unique;
    for (const auto& d : all) unique.insert(d.ip_address);
    EXPECT_EQ(unique.size(), all.size());
    // Every address that any writer offered is present exactly once.
    std::set<int> offered;
    for (int w = 0; w < kWriters; ++w)
        for (int i = 0; i < kPerWriter; ++i) offered.insert((i * 7 + w * 997) % kDistinct);
    EXPECT_EQ(all.size(), offered.size());
}

}  // namespace
