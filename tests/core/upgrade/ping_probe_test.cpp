// The echo probe in the test's own namespace, on the datagram socket only: the kernel
// hands that socket only the replies to its own requests, so parallel tests cannot
// take each other's. The raw socket is tested in namespaces of its own (tests/netns).

#include "upgrade/ping_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "app/unique_fd.h"
#include "support/captured_log.h"
#include "support/recording_message_box.h"
#include "support/temp_dir.h"

namespace {

bool datagramSocketAllowed() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP));
    return fd.valid();
}

}  // namespace

TEST(PingProbe, DatagramSocketProbeOfLoopbackReceivesThree) {
    if (!datagramSocketAllowed())
        GTEST_SKIP() << "ICMP datagram sockets are not allowed for this group "
                        "(net.ipv4.ping_group_range); the raw-socket tests in tests/netns cover "
                        "the probe as root";
    RecordingMessageBox boxes;
    CapturedLog log;
    PingProbe probe("", boxes, log.file());
    probe.keepOutput = 1;
    probe.setSocketChoice(IcmpSocketChoice::DatagramOnly);
    probe.Ping("127.0.0.1", 3);
    EXPECT_TRUE(probe.IsReachable()) << log.text();
    EXPECT_EQ(probe.received(), 3);
    EXPECT_NE(log.text().find(" Packets: Sent = 3,Received = 3, Lost = 0 ( 0% loss)\n"),
              std::string::npos)
        << log.text();
}

TEST(PingProbe, OwnLogReceivesTheCommentaryWhenOutputIsNotKept) {
    ScopedWorkDir dir;
    RecordingMessageBox boxes;
    CapturedLog output;
    const auto ownLog = dir.root() / "probe.txt";
    ScopedWorkDir::writeFile(ownLog, "an earlier run\n");

    PingProbe probe(ownLog.string(), boxes, output.file());
    probe.setSocketChoice(IcmpSocketChoice::DatagramOnly);
    probe.Ping("127.0.0.1", 1);

    EXPECT_EQ(output.text(), "");
    const std::string text = ScopedWorkDir::readFile(ownLog);
    EXPECT_EQ(text.rfind("\nPinging 127.0.0.1 ....\nPing 127.0.0.1: sendto return ", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nPing statistics for 127.0.0.1 \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("an earlier run"), std::string::npos);
    const std::string flags = text.substr(text.find("\nping (ok:1): "));
    EXPECT_EQ(flags, probe.IsReachable() ? "\nping (ok:1): 1 \nsend (ok:1): 1 \nrecv (ok:1): 1 \n"
                                         : "\nping (ok:1): 0 \nsend (ok:1): 0 \nrecv (ok:1): 0 \n");
}

TEST(PingProbe, UnopenableOwnLogGoesOnWithoutALog) {
    RecordingMessageBox boxes;
    CapturedLog output;
    PingProbe probe("/nonexistent-dir/probe.txt", boxes, output.file());
    probe.setSocketChoice(IcmpSocketChoice::DatagramOnly);
    probe.Ping("127.0.0.1", 1);
    EXPECT_EQ(output.text(), "");
}
