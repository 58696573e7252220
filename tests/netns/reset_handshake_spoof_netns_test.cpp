// The factory-reset handshake with the real echo probe, against a device (127.0.0.1 of a
// namespace of its own, the kernel's replies off) whose answers a script gives: another
// host answering echo for it, or a flood of other programs' replies from its own address,
// must not move the handshake on.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reset/reset_handshake.h"
#include "support/captured_log.h"
#include "support/echo_responder.h"
#include "support/net_namespace.h"
#include "support/recording_message_box.h"
#include "support/reset_fakes.h"
#include "upgrade/ping_reachability_probe.h"

using testnet::NetNamespace;

namespace {

constexpr char kDevice[] = "127.0.0.1";
const std::string kFirstSent = "For security, please restart the device in 5 minutes.";
const std::string kRebooting = "127.0.0.1 is reboot, please wait for moment...";
const std::string kFailedAtFirst =
    "127.0.0.1 restore to factory default settings is failed, please check the device and the "
    "host connection.";

// Every probe of the handshake sends one request: the script's n-th answer is the n-th
// probe's.
class ResetHandshakeSpoofTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("rspoof");
        const auto r = m_ns->run({"sysctl", "-w", "net.ipv4.icmp_echo_ignore_all=1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        m_inside.emplace(m_ns->enter());
    }
    void TearDown() override { m_inside.reset(); }

    // Runs the first-request step and then `ticks` ticks against the script.
    void run(const std::vector<Answer>& script, int ticks) {
        EchoResponder responder(script);
        m_handshake.start();
        for (int i = 0; i < ticks; ++i) m_handshake.tick();
        m_seen = responder.seen().size();
    }

    std::unique_ptr<NetNamespace> m_ns;
    std::optional<NetNamespace::Entered> m_inside;
    FakeClock m_clock;
    RecordingMessageBox m_boxes;
    PingReachabilityProbe m_probe{m_boxes};
    RecordingSender m_sender{m_clock};
    RecordingView m_view{m_clock};
    CapturedLog m_log;
    ResetHandshake m_handshake{kDevice, m_clock, m_probe, m_sender, m_view, m_log.file()};
    std::size_t m_seen = 0;
};

TEST_F(ResetHandshakeSpoofTest, AnotherHostAnsweringForASilentDeviceGetsNothingSent) {
    run({Answer::OtherHostCopies}, 0);
    EXPECT_EQ(m_seen, 1u);
    EXPECT_EQ(m_handshake.outcome(), ResetOutcome::Failed) << m_log.text();
    EXPECT_TRUE(m_sender.sent.empty());
    EXPECT_EQ(m_view.changes(), std::vector<std::string>{kFailedAtFirst});
}

TEST_F(ResetHandshakeSpoofTest, AnotherHostAnsweringWhileTheDeviceIsDownSendsNoSecondRequest) {
    // Up at the first probe, then down for good; another host answers in its place.
    run({Answer::Reply, Answer::Silent, Answer::OtherHostCopies, Answer::OtherHostCopies,
         Answer::Silent},
        4);
    EXPECT_EQ(m_seen, 5u);
    EXPECT_EQ(m_sender.payloads(), std::vector<std::string>{"KVDREQFIRST"}) << m_log.text();
    EXPECT_EQ(m_handshake.state(), ResetState::Rebooting);
    EXPECT_EQ(m_handshake.outcome(), ResetOutcome::Running);
    EXPECT_EQ(m_view.changes(), (std::vector<std::string>{kFirstSent, kRebooting}));
}

TEST_F(ResetHandshakeSpoofTest, ForeignRepliesFromTheDeviceItselfDoNotMakeItReboot) {
    // The device answers every probe, each time behind a burst of others' replies.
    run({Answer::ForeignThenReply, Answer::ForeignThenReply, Answer::ForeignThenReply,
         Answer::ForeignThenReply},
        3);
    EXPECT_EQ(m_seen, 4u);
    EXPECT_EQ(m_sender.payloads(), std::vector<std::string>{"KVDREQFIRST"}) << m_log.text();
    EXPECT_EQ(m_handshake.state(), ResetState::FirstSent);
    EXPECT_EQ(m_view.changes(), std::vector<std::string>{kFirstSent});
}

}  // namespace
