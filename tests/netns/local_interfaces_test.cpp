#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/unique_fd.h"
#include "discovery/local_interfaces.h"

namespace {

// A network namespace of our own with interfaces in a known order, some of them down.
class LocalInterfacesNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
        m_name = "kd-found-a-li-" + std::to_string(::getpid());
        ASSERT_EQ(Run("ip netns add " + m_name), 0);
        m_created = true;
        const std::vector<std::string> steps = {
            "link set lo up",
            "link add va index 40 type veth peer name vb index 41",
            "link add vc index 42 type veth peer name vd index 43",
            "addr add 10.1.0.1/24 dev va",
            "addr add 10.2.0.1/24 dev vb",  // vb stays down
            "addr add 10.3.0.1/24 dev vc",
            "addr add 10.3.0.2/24 dev vc",
            "link set va up",
            "link set vc up",
        };
        for (const std::string& step : steps)
            ASSERT_EQ(Run("ip -n " + m_name + " " + step), 0) << step;
    }
    void TearDown() override {
        if (m_created) Run("ip netns del " + m_name);
    }

    static int Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

    // Lists inside the namespace; setns changes only the calling thread.
    int ListInNamespace(std::vector<std::string>& out) {
        int result = -1;
        std::thread worker([&] {
            UniqueFd ns(::open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC));
            if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0) return;
            result = ListLocalAddresses(out);
        });
        worker.join();
        return result;
    }

    std::string m_name;
    bool m_created = false;
};

TEST_F(LocalInterfacesNetnsTest, ListsUpInterfacesInSystemOrderWithLoopback) {
    std::vector<std::string> list = {"left over"};
    EXPECT_EQ(ListInNamespace(list), 4);
    EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1", "10.1.0.1", "10.3.0.1", "10.3.0.2"}));
}

TEST_F(LocalInterfacesNetnsTest, NothingUpGivesAnEmptyList) {
    for (const char* step : {"link set lo down", "link set va down", "link set vc down"})
        ASSERT_EQ(Run("ip -n " + m_name + " " + step), 0);
    std::vector<std::string> list = {"left over"};
    EXPECT_EQ(ListInNamespace(list), 0);
    EXPECT_TRUE(list.empty());
}

}  // namespace
