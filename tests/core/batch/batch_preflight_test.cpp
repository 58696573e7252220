#include "preflight/batch_preflight.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/address.h"

namespace {

DeviceInfo Device(const char* ip, const char* productType) {
    DeviceInfo device;
    std::strncpy(device.ip_address, ip, sizeof device.ip_address - 1);
    std::strncpy(device.product_type, productType, sizeof device.product_type - 1);
    return device;
}

const std::vector<DeviceInfo> kDevices = {Device("10.0.0.5", "B"), Device("10.0.0.2", "A"),
                                          Device("10.0.0.9", "B"), Device("10.0.0.20", "C"),
                                          Device("10.0.0.3", "")};

}  // namespace

TEST(BatchPreflightTest, ScanResultModeNeedsEveryDevicesProductTypeOnceInTableOrder) {
    EXPECT_EQ(BatchPreflightProductTypes(kDevices, 0, 0, 0),
              (std::vector<std::string>{"B", "A", "C", ""}));
}

TEST(BatchPreflightTest, RangeModeNeedsOnlyThoseOfDevicesInsideTheRange) {
    EXPECT_EQ(BatchPreflightProductTypes(kDevices, 1, AddressToNumber("10.0.0.4"),
                                         AddressToNumber("10.0.0.9")),
              (std::vector<std::string>{"B"}));
}
