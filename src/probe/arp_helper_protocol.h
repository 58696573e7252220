#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What korvadesk-probe's ARP job and the neighbour sweep say to each other:
//
//   korvadesk-probe arp INTERFACE FIRST LAST RATE
//
// asks every address from FIRST to LAST (all inside INTERFACE's subnet) with one ARP
// request, RATE requests a second, and once more those that stayed silent. On its
// standard output:
//
//   open                    socket open, every capability dropped
//   ADDRESS MAC             an answer (the first from each address), e.g. 10.1.0.7
//   02:00:0a:01:00:07 done                    every request sent and the last wait over

inline constexpr char kArpJobName[] = "arp";
// Requests a second unless told otherwise: about 1 Mbit/s of broadcast frames, so a
// device with a small processor that reads every broadcast spends a few percent of it
// on them; a /24 is asked in an eighth of a second, a /16 in about 33 s.
inline constexpr int kDefaultArpRate = 2000;
// The most requests a second: some 13 Mbit/s of broadcast frames on the wire, a little
// above arp-scan's --bandwidth 10M and well below what a 100 Mbit/s segment carries.
inline constexpr int kMaxArpRate = 20000;
// The most addresses one job asks: a /16.
inline constexpr std::uint32_t kMaxArpAddresses = 65536;
// How long an address's answer is awaited before it is asked again, and after the last
// request: a device on the segment answers within milliseconds, a busy small one within
// tens of them.
inline constexpr std::chrono::milliseconds kArpAnswerWait{300};

inline constexpr char kArpOpenLine[] = "open";
inline constexpr char kArpDoneLine[] = "done";

struct ArpAnswer {
    std::uint32_t address = 0;  // host order
    std::array<std::uint8_t, 6> mac{};
};

// An address in dotted-quad form (host order); no leading zeros.
std::optional<std::uint32_t> ParseArpAddressArgument(std::string_view text);
// 1 to kMaxArpRate, decimal digits only.
std::optional<int> ParseArpRateArgument(std::string_view text);
// A network interface's name: 1 to 15 characters of letters, digits, '.', '_' and '-'.
bool IsInterfaceNameArgument(std::string_view text);

// The longest a job of count addresses at rate may run: both passes and both waits, and
// a second to spare. The helper ends itself at this limit.
std::chrono::milliseconds ArpJobTimeLimit(std::uint32_t count, int rate);

std::string FormatArpAnswer(const ArpAnswer& answer);
std::optional<ArpAnswer> ParseArpAnswer(std::string_view line);
