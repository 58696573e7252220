#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvdevice {

// Writes discovery reply elements: type and length as big-endian 16-bit numbers, then the value.
class ElementEncoder {
public:
    void addText(std::uint16_t type, std::string_view text);
    void addByte(std::uint16_t type, std::uint8_t value);
    void addUint32(std::uint16_t type, std::uint32_t value);
    void addBytes(std::uint16_t type, const std::uint8_t* data, std::size_t size);
    // An element whose length field says claimedLength while only value follows it
    // (for malformed replies).
    void addRaw(std::uint16_t type, std::uint16_t claimedLength, std::string_view value);

    int count() const { return m_count; }
    const std::string& bytes() const { return m_bytes; }
    std::string take() { return std::move(m_bytes); }

private:
    void putUint16(std::uint16_t value);

    std::string m_bytes;
    int m_count = 0;
};

}  // namespace kvdevice
