#include "verify/verify_target.h"

namespace {

constexpr char kSwVerKey[] = "SwVer";

}  // namespace

VerifyTargetBuilder::VerifyTargetBuilder(std::span<const DeviceInfo> devices,
                                         const ProductTypeTable& table) {
    for (const DeviceInfo& device : devices) {
        Known known{FieldText(device.mac_address), FieldText(device.product_type),
                    FieldText(device.sw_version)};
        if (!m_expectedByProductType.contains(known.productType) && !known.productType.empty())
            m_expectedByProductType.emplace(
                known.productType, table.file().readString(known.productType, kSwVerKey,
                                                           kMissingValue, kUpgradeConfigRoom));
        m_byAddress.emplace(FieldText(device.ip_address), std::move(known));
    }
}

VerifyTarget VerifyTargetBuilder::make(const std::string& address, bool delivered,
                                       std::uint32_t handOffTick) const {
    VerifyTarget target;
    target.address = address;
    target.delivered = delivered;
    target.handOffTick = handOffTick;
    const auto found = m_byAddress.find(address);
    if (found == m_byAddress.end()) return target;
    target.mac = found->second.mac;
    target.productType = found->second.productType;
    target.before = found->second.before;
    const auto expected = m_expectedByProductType.find(target.productType);
    if (expected != m_expectedByProductType.end()) target.expected = expected->second;
    return target;
}
