#pragma once

#include <atomic>
#include <cstdint>

// The unicast sweep's progress: written by the discovery thread, read by the
// scanning dialog's timer. Single words, no lock.
struct ScanProgress {
    std::atomic<bool> sweep_started{false};
    std::atomic<bool> sweep_done{false};
    std::atomic<std::int32_t> sweep_total{0};
    std::atomic<std::int32_t> unicast_status{0};  // 0 healthy, -1 set-up failed, -2 receive failed
    std::atomic<std::int32_t> requests_sent{0};   // requests that went out, either mode
    // On-link addresses of the sweeps that did not answer ARP and so got no request.
    std::atomic<std::int32_t> arp_silent{0};
    // Every request of the run is out (both modes): listening times count from here.
    std::atomic<bool> requests_out{false};
    // Sweeps of the run whose every request is out: 1 after the first, one more for each
    // repeat that a watch asks for on the same sockets.
    std::atomic<std::uint32_t> sweeps_out{0};

    void reset() {
        sweep_started = false;
        sweep_done = false;
        sweep_total = 0;
        unicast_status = 0;
        requests_sent = 0;
        arp_silent = 0;
        requests_out = false;
        sweeps_out = 0;
    }
};
