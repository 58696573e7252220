#include "metrics_http_server.h"

#include <httplib.h>

#include <sys/socket.h>

#include "cli_command.h"
#include "watch/fleet_metrics.h"

namespace {

// A scrape is one small GET: no body is read, and an idle or slow client is let go.
constexpr std::size_t kMaxRequestBody = 4096;
constexpr time_t kTimeoutSeconds = 5;
// Enough for a few Prometheus servers scraping at once; each keeps its connection.
constexpr std::size_t kServerThreads = 4;

}  // namespace

std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text) {
    MetricsAddress where;
    const auto colon = text.rfind(':');
    where.address = text.substr(0, colon);
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5) return std::nullopt;
        unsigned value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + unsigned(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        where.port = std::uint16_t(value);
    }
    if (!IsIpv4Address(where.address)) return std::nullopt;
    return where;
}

MetricsHttpServer::MetricsHttpServer(std::function<std::string()> render)
    : m_render(std::move(render)), m_server(std::make_unique<httplib::Server>()) {}

MetricsHttpServer::~MetricsHttpServer() {
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

bool MetricsHttpServer::start(const MetricsAddress& where, std::string* error) {
    httplib::Server& server = *m_server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server.set_payload_max_length(kMaxRequestBody);
    server.set_read_timeout(kTimeoutSeconds, 0);
    server.set_write_timeout(kTimeoutSeconds, 0);
    server.set_keep_alive_timeout(kTimeoutSeconds);
    // Address reuse only: the library's default adds port reuse, with which a second
    // watcher would share the port silently and answer every other scrape.
    server.set_socket_options([](socket_t fd) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    });
    server.Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(m_render(), kPrometheusContentType);
    });
    if (!server.bind_to_port(where.address, where.port)) {
        if (error)
            *error = "cannot listen on " + where.address + ":" + std::to_string(where.port) +
                     " (in use, or not an address of this host)";
        return false;
    }
    m_thread = std::thread([&server] { server.listen_after_bind(); });
    return true;
}
