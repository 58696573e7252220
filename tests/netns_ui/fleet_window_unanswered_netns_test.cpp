// The Fleet window on a PostgreSQL host that never answers (its packets dropped inside a
// namespace of the test's own): the read gives up after its connect timeout and says why,
// and closing the window meanwhile does not wait for it.

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

#include <memory>
#include <string>

#include "app/profile_file.h"
#include "inventory/recording_choice.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"
#include "ui/fleet/fleet_window.h"
#include "ui/ui_wait.h"

using testnet::NetNamespace;

namespace {

// Its frames leave on a link whose other end has no address: a SYN that is never answered.
constexpr char kSilentServer[] = "postgresql://fleet@10.213.0.2:5432/fleet";

class FleetWindowUnansweredNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("fwu");
        m_ns->addVeth("kd0", "kd1");
        m_ns->addAddress("kd0", "10.213.0.1/24");
        m_ns->addNeighbour("kd0", "10.213.0.2", "02:00:00:00:d5:02");
        // This thread, and the window's workers it starts, connect from inside.
        m_inside = std::make_unique<NetNamespace::Entered>(m_ns->enter());
        m_setup = (m_dir.root() / "setup.ini").string();
        ScopedWorkDir::writeFile(m_setup, "");
    }
    void TearDown() override {
        m_inside.reset();
        m_ns.reset();
    }

    std::unique_ptr<FleetWindow> open(const std::string& database) {
        auto window = std::make_unique<FleetWindow>(RecordingChoice(database),
                                                    ProfileFile(m_setup), m_boxes);
        window->show();
        return window;
    }
    static QString status(const FleetWindow& window) {
        return window.findChild<QLabel*>("fleetStatus")->text();
    }

    ScopedWorkDir m_dir;
    std::unique_ptr<NetNamespace> m_ns;
    std::unique_ptr<NetNamespace::Entered> m_inside;
    std::string m_setup;
    std::shared_ptr<RecordingMessageBox> m_boxes = std::make_shared<RecordingMessageBox>();
};

TEST_F(FleetWindowUnansweredNetnsTest, ClosingDoesNotWaitForThePendingRead) {
    auto window = open(kSilentServer);
    EXPECT_EQ(status(*window), "Reading the fleet...");
    QElapsedTimer closing;
    closing.start();
    window->close();
    window.reset();
    // The system's own TCP time-out is minutes; the connect timeout 10 s.
    EXPECT_LT(closing.elapsed(), 3000);
}

TEST_F(FleetWindowUnansweredNetnsTest, TheReadGivesUpAfterItsConnectTimeoutAndSaysWhy) {
    QElapsedTimer reading;
    reading.start();
    auto window = open(kSilentServer);
    ASSERT_TRUE(WaitUntil([&] { return window->loaded(); }, 40000)) << status(*window).toStdString();
    EXPECT_GE(reading.elapsed(), 8000);  // it did wait for the server, about 10 s
    const QString shown = status(*window);
    EXPECT_TRUE(shown.startsWith("0 of 0 devices shown  ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("10.213.0.2")) << shown.toStdString();

    // A string's own connect_timeout is kept.
    reading.restart();
    auto quicker = open(std::string(kSilentServer) + "?connect_timeout=2");
    ASSERT_TRUE(WaitUntil([&] { return quicker->loaded(); }, 40000));
    EXPECT_LT(reading.elapsed(), 8000);
}

}  // namespace
