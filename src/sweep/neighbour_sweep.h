#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/address.h"
#include "sweep/sweep_options.h"

// The on-link part of a unicast range: the host addresses of the scan interface's own
// subnet that the range holds, when that interface is an Ethernet-like link that is up.
struct OnLinkPart {
    std::string interfaceName;
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// nullopt when the local address is on no such link (loopback, point-to-point, no ARP,
// down) or the range holds no host address of its subnet. At most kMaxArpAddresses
// addresses, from the first of the range on; the rest is swept as off-link.
std::optional<OnLinkPart> FindOnLinkPart(std::uint32_t local, const AddressRange& range);

// What the segment said before the requests go out.
struct NeighbourAnswers {
    enum class Outcome {
        NotAsked,  // no ARP phase: every address gets its request
        Answered,  // the on-link part was asked; the known silent ones get no request
        Stopped,   // the run was told to stop meanwhile
    };
    Outcome outcome = Outcome::NotAsked;
    std::uint32_t first = 0;
    std::uint32_t local = 0;
    // By address - first: it answered, or its silence is not known (the helper could not
    // send it a request, or answers were lost).
    std::vector<bool> getsRequest;

    // True for an on-link address known to be silent: it gets no request.
    bool skips(std::uint32_t address) const {
        return outcome == Outcome::Answered && address >= first &&
               address - first < getsRequest.size() && !getsRequest[address - first];
    }
    // On-link addresses that got no request (the local address left out).
    std::size_t silentCount() const;
};

// Whether asking the segment first saves time: only an on-link part larger than the
// in-flight bound makes requests wait for room while silent addresses hold theirs; a part
// within it is sent at once and the system resolves each address as fast as ARP would.
bool ArpPhaseHelps(const OnLinkPart& part, std::size_t inFlightLimit);

// Asks the on-link part of the range with ARP through the probe helper, when the link,
// the range and the options allow it and it helps (ArpPhaseHelps); a helper that is
// missing, refuses or fails midway gives NotAsked (everything is sent as without it).
// Readable wakeFd (the run's stop) ends the helper and the phase at once.
NeighbourAnswers AskSegmentFirst(const SweepOptions& options, std::uint32_t local,
                                 const AddressRange& range, std::size_t inFlightLimit,
                                 int wakeFd);

// The message pane's line for the on-link addresses that got no request.
std::string FormatSilentNeighboursLine(std::size_t silent);
