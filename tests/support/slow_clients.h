#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace testnet {

// Clients that open a request to an HTTP server and never finish it: each connection
// sends the start of a request line and then one byte per `every`, from one thread.
//
//   SlowClients slow("127.86.0.1", 9749, {"127.86.1.1", "127.86.1.2"}, 10);
//   slow.connectAll();            // 20 connections, each sending its first bytes
//   ... slow.open() ...           // how many the server has not closed
class SlowClients {
public:
    SlowClients(std::string server, std::uint16_t port, std::vector<std::string> sources,
                unsigned perSource, std::chrono::milliseconds every = std::chrono::seconds(1));
    ~SlowClients();
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

    // Connects every client (blocking connects, one after another) and starts the
    // trickle; the number of connections made.
    std::size_t connectAll();
    // Connections the server has not closed (so far as the trickle has seen).
    std::size_t open() const { return m_open; }
    // Passes of the trickle over every connection so far.
    std::size_t passes() const { return m_passes; }
    // Waits until the trickle has made `count` more passes; false after `limit`.
    bool waitPasses(std::size_t count, std::chrono::milliseconds limit) const;
    // Waits until open() is at most `count`; false after `limit`.
    bool waitOpenAtMost(std::size_t count, std::chrono::milliseconds limit) const;
    // Closes every connection and stops the trickle.
    void stop();

private:
    void trickle();

    std::string m_server;
    std::uint16_t m_port;
    std::vector<std::string> m_sources;
    unsigned m_perSource;
    std::chrono::milliseconds m_every;
    std::vector<int> m_fds;
    std::atomic<std::size_t> m_open{0};
    std::atomic<std::size_t> m_passes{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Raises this process's descriptor limit to at least `wanted` where the hard limit allows;
// false (with the limits in *why) when it does not.
bool RaiseDescriptorLimit(std::size_t wanted, std::string* why);

}  // namespace testnet
