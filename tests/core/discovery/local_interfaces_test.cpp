#include "discovery/local_interfaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/address.h"

namespace {

TEST(LocalInterfacesTest, ListsLoopbackAndOnlyWellFormedAddresses) {
    std::vector<std::string> list = {"stale entry"};
    const int count = ListLocalAddresses(list);
    ASSERT_GT(count, 0);
    EXPECT_EQ(static_cast<std::size_t>(count), list.size());
    EXPECT_NE(std::find(list.begin(), list.end(), "127.0.0.1"), list.end());
    for (const std::string& text : list) {
        EXPECT_FALSE(text.empty());
        // Every entry is canonical address text: it survives a round trip unchanged.
        EXPECT_EQ(NumberToAddress(AddressToNumber(text)), text);
    }
}

}  // namespace
