#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

// The metrics port a watcher listens on when --metrics names only an address.
inline constexpr std::uint16_t kDefaultMetricsPort = 9749;

// "127.0.0.1:9749" or "127.0.0.1" (the default port) as address and port; std::nullopt
// for anything else (an IPv4 address is required: the watcher listens on one address).
struct MetricsAddress {
    std::string address;
    std::uint16_t port = kDefaultMetricsPort;
};
std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text);

// GET /metrics on one address, answered by render() on the server's own threads; every
// other path is 404. Stops (and joins its threads) when destroyed.
class MetricsHttpServer {
public:
    explicit MetricsHttpServer(std::function<std::string()> render);
    ~MetricsHttpServer();
    MetricsHttpServer(const MetricsHttpServer&) = delete;
    MetricsHttpServer& operator=(const MetricsHttpServer&) = delete;

    // Binds and starts serving; false with *error ("cannot listen on ...") when the
    // address cannot be bound.
    bool start(const MetricsAddress& where, std::string* error);

private:
    std::function<std::string()> m_render;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
};
