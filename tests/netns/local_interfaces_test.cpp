#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "discovery/local_interfaces.h"
#include "support/net_namespace.h"

using testnet::NetNamespace;

namespace {

// A network namespace of our own with interfaces in a known order, some of them down.
class LocalInterfacesNetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!NetNamespace::Supported(&why)) GTEST_SKIP() << why;
        m_ns = std::make_unique<NetNamespace>("li");  // lo comes up with it
        // Fixed indexes: the list follows the system's order of interfaces.
        m_ns->ip({"link", "add", "va", "index", "40", "type", "veth", "peer", "name", "vb", "index",
                  "41"});
        m_ns->ip({"link", "add", "vc", "index", "42", "type", "veth", "peer", "name", "vd", "index",
                  "43"});
        m_ns->ip({"addr", "add", "10.1.0.1/24", "dev", "va"});
        m_ns->ip({"addr", "add", "10.2.0.1/24", "dev", "vb"});  // vb stays down
        m_ns->ip({"addr", "add", "10.3.0.1/24", "dev", "vc"});
        m_ns->ip({"addr", "add", "10.3.0.2/24", "dev", "vc"});
        m_ns->up("va");
        m_ns->up("vc");
    }

    int ListInNamespace(std::vector<std::string>& out) {
        auto inside = m_ns->enter();
        return ListLocalAddresses(out);
    }

    std::unique_ptr<NetNamespace> m_ns;
};

TEST_F(LocalInterfacesNetnsTest, ListsUpInterfacesInSystemOrderWithLoopback) {
    std::vector<std::string> list = {"left over"};
    EXPECT_EQ(ListInNamespace(list), 4);
    EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1", "10.1.0.1", "10.3.0.1", "10.3.0.2"}));
}

TEST_F(LocalInterfacesNetnsTest, NothingUpGivesAnEmptyList) {
    for (const char* dev : {"lo", "va", "vc"}) m_ns->ip({"link", "set", dev, "down"});
    std::vector<std::string> list = {"left over"};
    EXPECT_EQ(ListInNamespace(list), 0);
    EXPECT_TRUE(list.empty());
}

}  // namespace
