#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/device_fleet.h"
#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "upgrade/product_type_table.h"

// Stand-in devices in upgrade mode and a real FTP server that serves their firmware, in a
// network namespace of the test's own (the test's thread inside it): product type X1 goes
// from 1.0.0 to 2.0.0, the batch settings hand off at once with one echo per target.
//
//   class MyTest : public UpgradeFleetNetnsTest { ... };
//   startFleet("127.0.0.2-127.0.0.5", "127.0.0.3 fault=stays-old\n");
//   RunCommand({testpaths::kCliBin, "batch", ..., "--verify"}, 60s);
class UpgradeFleetNetnsTest : public ::testing::Test {
protected:
    static constexpr char kLocal[] = "127.0.0.1";
    static constexpr char kOld[] = "1.0.0";
    static constexpr char kNew[] = "2.0.0";

    explicit UpgradeFleetNetnsTest(std::string tag) : m_tag(std::move(tag)) {}

    void SetUp() override {
        std::string why;
        if (!FtpServer::Supported(&why)) GTEST_SKIP() << why;
        std::filesystem::create_directories(m_dir.stateDir());
        m_ns = std::make_unique<testnet::NetNamespace>(m_tag);
        m_inside.emplace(m_ns->enter());
        m_ftp = std::make_unique<FtpServer>(
            *m_ns, FtpServer::Options{.address = kLocal, .accounts = {{"fw", "Pw-fleet-19"}}});
        m_ftp->addFile("fw/x1-2.0.0.bin", std::string(8192, 'f'));
        ProductTypeTable table(ProfileFile::SetupIni());
        ASSERT_TRUE(table.writeEntry("X1", kNew, kLocal, "fw", "Pw-fleet-19", "fw/x1-2.0.0.bin"));
        ASSERT_TRUE(table.writeIndex({"X1"}));
        batchSettings("scan-result", "127.0.0.2", "127.0.0.2");
    }
    void TearDown() override {
        m_fleet.reset();
        m_ftp.reset();
        m_inside.reset();
        m_ns.reset();
    }

    // The "Batch Upgrade Setting" section: one echo per target, all in one group.
    void batchSettings(const std::string& mode, const std::string& start, const std::string& end) {
        const testnet::CommandResult r = testnet::RunCommand(
            {testpaths::kCliBin, "batch-settings", "--mode", mode, "--range", start, end,
             "--ping-count", "1", "--timeout", "1", "--max-downloads", "10", "--wait", "10"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // Devices of product type X1 on 1.0.0 that reboot for rebootMs after their download;
    // identities: lines of the identity file (faults per device).
    void startFleet(const std::string& addresses, const std::string& identities,
                    int rebootMs = 800) {
        const auto path = m_dir.root() / "identities.txt";
        ScopedWorkDir::writeFile(path, identities);
        m_fleet = std::make_unique<DeviceFleet>(
            addresses,
            std::vector<std::string>{"--upgrade", "--product-type", "X1", "--sw-version", kOld,
                                     "--reboot-ms", std::to_string(rebootMs), "--identity-file",
                                     path.string(), "--record-getall"});
    }
    // The upgrade connections the device received (none: waits briefly).
    std::size_t received(const std::string& address) const {
        return m_fleet->upgradeStreams(address, 1, std::chrono::milliseconds(300)).size();
    }

    std::string m_tag;
    ScopedWorkDir m_dir;
    std::unique_ptr<testnet::NetNamespace> m_ns;
    std::optional<testnet::NetNamespace::Entered> m_inside;
    std::unique_ptr<FtpServer> m_ftp;
    std::unique_ptr<DeviceFleet> m_fleet;
};
