#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// IPv4 addresses in their three forms: dotted text, host number (first number in
// the top byte) and four octets.

using Octets = std::array<std::uint8_t, 4>;

// Text that does not parse gives 4294967295, the same as 255.255.255.255.
std::uint32_t AddressToNumber(const std::string& text);
std::string NumberToAddress(std::uint32_t number);
std::string OctetsToAddress(int first, int second, int third, int fourth);
// "error" (a missing setup.ini key) means no address: std::nullopt.
std::optional<Octets> AddressToOctets(const std::string& text);

// An inclusive, ascending range of host numbers that never wraps past 255.255.255.255.
class AddressRange {
public:
    AddressRange(std::uint32_t start, std::uint32_t end) : m_start(start), m_end(end) {}

    // end - start + 1 as the system computes it; zero or negative when start > end.
    std::int64_t size() const { return std::int64_t(m_end) - std::int64_t(m_start) + 1; }
    bool empty() const { return m_start > m_end; }
    std::uint32_t start() const { return m_start; }
    std::uint32_t end() const { return m_end; }

    // Calls visit(number) for each address in order; visit returns false to stop early.
    template <typename Visit>
    void forEach(Visit&& visit) const {
        if (empty()) return;
        for (std::uint32_t n = m_start;; ++n) {
            if (!visit(n) || n == m_end) return;
        }
    }

private:
    std::uint32_t m_start;
    std::uint32_t m_end;
};
