#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "app/unique_fd.h"
#include "watch/metrics_web_config.h"

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_Response;

// The metrics port a watcher listens on when --metrics names only an address.
inline constexpr std::uint16_t kDefaultMetricsPort = 9749;

// "127.0.0.1:9749" or "127.0.0.1" (the default port) as address and port; std::nullopt
// for anything else (an IPv4 address is required: the watcher listens on one address).
struct MetricsAddress {
    std::string address;
    std::uint16_t port = kDefaultMetricsPort;
};
std::optional<MetricsAddress> ParseMetricsAddress(const std::string& text);

// Whether only this host can reach the address (127.0.0.0/8).
bool IsLoopbackMetricsAddress(const MetricsAddress& where);

// What one client can hold of the endpoint. A scrape is one small GET: its connection
// is closed `lifetime` after it was accepted however busy it keeps it, and after
// `idleSeconds` without a byte.
struct MetricsServerLimits {
    unsigned connections = 1024;  // lowered to what the descriptor limit allows
    unsigned perAddress = 16;
    std::chrono::milliseconds lifetime{10000};
    unsigned idleSeconds = 5;
    std::size_t connectionMemory = 16 * 1024;  // request line and headers must fit
    // One rendering of the metrics answers every scrape that comes this soon after it:
    // bodies alive at once stay at lifetime / reuse + 1, however many clients read slowly.
    std::chrono::milliseconds bodyReuse{1000};
};

// GET (and HEAD) /metrics on one address, answered by render(); every other path is 404,
// other methods 405, a request with a body 413. One thread serves every connection from
// events (epoll), so a slow client holds a slot and a little memory, never a thread.
// With a web configuration: TLS, and HTTP basic authentication against bcrypt hashes.
// Stops (closing every connection and joining its thread) when destroyed.
class MetricsHttpServer {
public:
    explicit MetricsHttpServer(std::function<std::string()> render,
                               MetricsServerLimits limits = {});
    ~MetricsHttpServer();
    MetricsHttpServer(const MetricsHttpServer&) = delete;
    MetricsHttpServer& operator=(const MetricsHttpServer&) = delete;

    // Binds and starts serving; false with *error ("cannot listen on ...") when the
    // address cannot be bound or the server cannot start (a certificate it refuses).
    bool start(const MetricsAddress& where, const MetricsWebConfig* webConfig,
               std::string* error);
    void stop();

    // The limits in force (the connection limit as the descriptor limit allowed it).
    const MetricsServerLimits& limits() const { return m_limits; }

private:
    struct Connection {
        MHD_Connection* connection = nullptr;
        int fd = -1;
        std::chrono::steady_clock::time_point accepted;
        bool answered = false;  // one response queued
        bool cut = false;       // shut down, MHD closes it next
        std::list<Connection>::iterator self;
    };

    friend struct MetricsHttpServerCallbacks;  // the library's callbacks, in the .cpp

    static bool refusedEarly(MHD_Connection* connection, const char* method);
    int refuse(MHD_Connection* connection, const char* method);
    void markAnswered(MHD_Connection* connection);
    int answer(MHD_Connection* connection, const char* url);
    enum class Login { Good, Refused, Postponed };
    Login authorised(MHD_Connection* connection);
    struct LoginBudget {
        std::chrono::microseconds left{0};
        std::chrono::steady_clock::time_point at;
        void refill(std::chrono::steady_clock::time_point now, std::chrono::milliseconds perSecond);
    };
    // Whether a new login from this client may be checked now (bcrypt's share of the
    // thread); with `spent`, what its check took.
    bool spendOnLogin(MHD_Connection* connection, std::chrono::microseconds spent);
    MHD_Response* metricsResponse();
    void loop();
    // Shuts down every connection past its lifetime; when the next one is due.
    std::optional<std::chrono::steady_clock::time_point> cutExpired();
    void cut(Connection& connection);

    std::function<std::string()> m_render;
    MetricsServerLimits m_limits;
    std::optional<MetricsWebConfig> m_webConfig;
    MHD_Daemon* m_daemon = nullptr;
    UniqueFd m_wake;  // eventfd: stop() wakes the loop
    UniqueFd m_poll;  // epoll on the daemon's epoll descriptor and m_wake
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;

    // The loop thread's alone from here on.
    std::list<Connection> m_connections;  // in the order they were accepted
    MHD_Response* m_body = nullptr;
    std::chrono::steady_clock::time_point m_bodyRendered;
    std::unordered_map<std::string, bool> m_checked;  // keyed digest of user and password
    std::string m_digestKey;
    LoginBudget m_loginBudget;
    std::unordered_map<std::uint32_t, LoginBudget> m_addressLoginBudgets;
};
