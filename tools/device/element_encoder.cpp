#include "element_encoder.h"

namespace kvdevice {

void ElementEncoder::putUint16(std::uint16_t value) {
    m_bytes += char(value >> 8);
    m_bytes += char(value & 0xFF);
}

void ElementEncoder::addRaw(std::uint16_t type, std::uint16_t claimedLength,
                            std::string_view value) {
    putUint16(type);
    putUint16(claimedLength);
    m_bytes.append(value);
    ++m_count;
}

void ElementEncoder::addText(std::uint16_t type, std::string_view text) {
    addRaw(type, std::uint16_t(text.size()), text);
}

void ElementEncoder::addBytes(std::uint16_t type, const std::uint8_t* data, std::size_t size) {
    addText(type, std::string_view(reinterpret_cast<const char*>(data), size));
}

void ElementEncoder::addByte(std::uint16_t type, std::uint8_t value) {
    addBytes(type, &value, 1);
}

void ElementEncoder::addUint32(std::uint16_t type, std::uint32_t value) {
    const std::uint8_t bytes[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                                   std::uint8_t(value >> 8), std::uint8_t(value)};
    addBytes(type, bytes, sizeof bytes);
}

}  // namespace kvdevice
