#include "discovery_reply.h"

#include "element_encoder.h"

namespace kvdevice {

namespace {

constexpr std::size_t kOversizeBytes = 1500;
constexpr std::uint16_t kTruncationExcess = 8;
constexpr std::uint16_t kOverlongClaim = 65535;

void addTail(ElementEncoder& out, const DeviceIdentity& id, std::uint32_t upTimeSeconds) {
    out.addText(kElemProductType, id.productType);
    out.addText(kElemDescription, id.description);
    out.addText(kElemSwVersion, id.swVersion);
    out.addText(kElemHwVersion, id.hwVersion);
    out.addByte(kElem7Number, 1);
    // Gateway-like and mask-like addresses: the host stores them but shows neither.
    out.addUint32(kElem8Address, (id.address & 0xFFFFFF00u) | 1u);
    out.addUint32(kElem9Address, 0xFFFFFF00u);
    out.addText(kElemNetworkMode, id.networkMode);
    out.addText(kElem11Text, "eth0");
    out.addBytes(kElemMac, id.mac.data(), id.mac.size());
    out.addUint32(kElemUpTime, upTimeSeconds);
    out.addByte(kElem13Number, 1);
    out.addByte(kElem14Number, 0);
    // Two three-byte little-endian numbers: 80 and 443.
    const std::uint8_t pair[6] = {80, 0, 0, 0xBB, 0x01, 0};
    out.addBytes(kElem15Pair, pair, sizeof pair);
}

}  // namespace

std::string BuildDiscoveryReply(const DeviceIdentity& id, std::uint32_t upTimeSeconds) {
    const FaultSet& faults = id.faults;
    if (faults.has(Fault::Empty)) return {};

    ElementEncoder out;
    if (faults.has(Fault::FirstMac)) out.addBytes(kElemMac, id.mac.data(), id.mac.size());
    out.addText(kElemSerialNumber, id.serialNumber);
    out.addText(kElemModel, id.model);

    if (faults.has(Fault::OverlongLength)) {
        ElementEncoder inner;
        addTail(inner, id, upTimeSeconds);
        out.addRaw(kElemDescription, kOverlongClaim, inner.bytes());
        return out.take();
    }

    addTail(out, id, upTimeSeconds);
    if (faults.has(Fault::TwentyElements)) {
        out.addText(kElemFiller, "filler");
        for (int n = 18; n <= 20; ++n) out.addText(kElemModel, "ELEMENT-" + std::to_string(n));
    }
    if (faults.has(Fault::Oversize) && out.bytes().size() + 4 < kOversizeBytes)
        out.addText(kElemFiller, std::string(kOversizeBytes - out.bytes().size() - 4, 'x'));
    if (faults.has(Fault::TruncatedElement)) {
        const std::string value = "truncated";
        out.addRaw(kElem11Text, std::uint16_t(value.size() + kTruncationExcess), value);
    }
    return out.take();
}

}  // namespace kvdevice
