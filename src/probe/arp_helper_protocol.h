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
// request, RATE requests a second, and once more those that stayed silent; once every
// address has answered, the job ends without waiting further. On its
// standard output:
//
//   open                    socket open, every capability dropped
//   ADDRESS MAC             an answer (the first from each address), e.g. 10.1.0.7
//                           02:00:0a:01:00:07
//   unknown ADDRESS         no answer, yet not known to be silent: a request to it could
//                           not be sent, or answers may have been lost; it is to be asked
//                           directly (all of them come just before "done")
//   done                    every request sent and the last wait over, or every
//                           address answered
//
// Only root and the members of the group kArpGroupName may run it (exit 77 otherwise),
// and one job at a time per interface: a second waits up to kArpLockWait for the first to
// end, then gives up (exit 75).

inline constexpr char kArpJobName[] = "arp";
// Requests a second unless told otherwise: about 1 Mbit/s of broadcast frames, so a
// device with a small processor that reads every broadcast spends a few percent of it
// on them; a /24 is asked in an eighth of a second, a /16 in about 33 s.
inline constexpr int kDefaultArpRate = 2000;
// The most requests a second: some 340 Mbit/s of broadcast frames, a /16 in about 0.13 s
// a pass; about what a packet socket moves over a gigabit link. Only root and the group
// kArpGroupName may run the job at all.
inline constexpr int kMaxArpRate = 500000;
// The most addresses one job asks: a /16.
inline constexpr std::uint32_t kMaxArpAddresses = 65536;
// How long an address's answer is awaited before it is asked again, and after the last
// request: a device on the segment answers within milliseconds, a busy small one within
// tens of them.
inline constexpr std::chrono::milliseconds kArpAnswerWait{300};

inline constexpr char kArpOpenLine[] = "open";
inline constexpr char kArpDoneLine[] = "done";

// The system group whose members may run the job besides root.
inline constexpr char kArpGroupName[] = "korvadesk";
inline constexpr int kHelperExitNotMember = 77;  // neither root nor in kArpGroupName
inline constexpr int kHelperExitBusy = 75;       // another job held the interface too long
// How long a job waits for another on the same interface; well inside the time the
// sweep gives the helper for its "open" line.
inline constexpr std::chrono::milliseconds kArpLockWait{3000};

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

// The name (abstract, without its leading NUL) that the job on interface binds while it
// runs: one per interface name and network namespace.
std::string ArpLockName(std::string_view interface);

std::string FormatArpAnswer(const ArpAnswer& answer);
std::optional<ArpAnswer> ParseArpAnswer(std::string_view line);
// "unknown ADDRESS"; ParseArpUnknown gives the address (host order).
std::string FormatArpUnknown(std::uint32_t address);
std::optional<std::uint32_t> ParseArpUnknown(std::string_view line);
