#pragma once

#include <cstdint>
#include <string>

#include "device_identity.h"

namespace kvdevice {

// Element types of the discovery reply, as the host decodes them.
enum ElementType : std::uint16_t {
    kElemSerialNumber = 0,
    kElemModel = 1,
    kElemProductType = 2,
    kElemDescription = 3,
    kElemSwVersion = 4,
    kElemHwVersion = 5,
    kElemMac = 6,
    kElem7Number = 7,
    kElem8Address = 8,
    kElem9Address = 9,
    kElemNetworkMode = 10,
    kElem11Text = 11,
    kElemUpTime = 12,
    kElem13Number = 13,
    kElem14Number = 14,
    kElem15Pair = 15,
    kElemFiller = 0x7F00,  // a type the host skips
};

// The reply datagram of one device, with its content faults applied:
// - normal: 16 elements (types 0-5, 7-11, 6, 12-15); MAC is not first, because the host
//   reads a first element of type 6, length 6 as an empty record
// - first-mac: an extra type 6 element of length 6 first, then the normal elements
// - truncated-element: the last element's length says 8 bytes more than follow
// - overlong-length: after serial and model, a description element claiming 65535 bytes,
//   with the remaining elements inside its claimed value
// - twenty-elements: the normal 16, a filler element, then three model elements
//   "ELEMENT-18" to "ELEMENT-20" that a host reading only 17 elements never sees
// - oversize: the normal elements, then a filler element that makes the datagram 1500 bytes
// - empty: no bytes at all (wins over every other content fault)
std::string BuildDiscoveryReply(const DeviceIdentity& identity, std::uint32_t upTimeSeconds);

}  // namespace kvdevice
