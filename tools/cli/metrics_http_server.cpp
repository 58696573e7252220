#include "metrics_http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "cli_command.h"
#include "watch/fleet_metrics.h"

namespace {

// Descriptors the watcher keeps for itself beside the endpoint's connections.
constexpr unsigned kOwnDescriptors = 128;
// When this few places are left, a new connection pushes out the oldest that was never
// answered: a crowd of slow clients cannot keep a scrape out until their lifetime ends.
constexpr unsigned kPlacesKeptFree = 16;
constexpr unsigned kListenBacklog = 128;
// Past this many remembered logins the memory of them starts again.
constexpr std::size_t kMaxCheckedLogins = 256;
constexpr char kRealm[] = "korvadesk metrics";
constexpr char kNotFound[] = "Not found: the metrics are at /metrics\n";
constexpr char kMethodNotAllowed[] = "Only GET and HEAD\n";
constexpr char kBodyRefused[] = "A scrape has no body\n";
constexpr char kUnauthorised[] = "Unauthorized\n";
constexpr char kTooManyLogins[] = "Too many new logins; try again\n";
// bcrypt is slow by design and runs on the one thread: new logins (not yet remembered)
// may take this share of its time, and those of one client address a smaller one, so
// that a stream of wrong passwords holds up neither the scrapes nor another scraper's
// login. Past it a new login is answered 429 without a check.
constexpr auto kLoginBudgetPerSecond = std::chrono::milliseconds(400);
constexpr auto kAddressLoginBudgetPerSecond = std::chrono::milliseconds(100);
constexpr std::size_t kMaxLoginAddresses = 1024;

// The descriptor limit raised as far as needed and allowed; what it is then.
rlim_t RaiseDescriptorLimit(rlim_t wanted) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur >= wanted) return limit.rlim_cur;
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return before;
    return limit.rlim_cur;
}

// MHD reports a failed bind like any other failure: a bind of our own tells them apart.
bool CanBind(const sockaddr_in& address) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

MHD_Response* TextResponse(const char* text) {
    // Static text: MHD neither copies nor frees it.
    MHD_Response* response = MHD_create_response_from_buffer(std::strlen(text),
                                                             const_cast<char*>(text),
                                                             MHD_RESPMEM_PERSISTENT);
    if (response) MHD_add_response_header(response, "Content-Type", "text/plain; charset=utf-8");
    return response;
}

MHD_Result Queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
    if (!response) return MHD_NO;
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

bool HasBody(MHD_Connection* connection) {
    const char* length =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length && std::strcmp(length, "0") != 0) return true;
    return MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                       MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

}  // namespace

struct MetricsHttpServerCallbacks {
    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char*,
                                std::size_t* uploadSize, void** requestContext) {
        auto* server = static_cast<MetricsHttpServer*>(self);
        if (*requestContext == nullptr) {
            *requestContext = server;
            // A request with a body, or with another method, is refused before the body is
            // read: the library then closes the connection after the answer.
            if (MetricsHttpServer::refusedEarly(connection, method)) {
                server->markAnswered(connection);
                return static_cast<MHD_Result>(server->refuse(connection, method));
            }
            // The library calls again once the (empty) request is whole: answered then, the
            // connection can stay open for the next scrape.
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        server->markAnswered(connection);
        return static_cast<MHD_Result>(server->answer(connection, url));
    }

    static void onConnection(void* self, MHD_Connection* connection, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<MetricsHttpServer*>(self);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            if (auto* entry = static_cast<MetricsHttpServer::Connection*>(*socketContext)) {
                server->m_connections.erase(entry->self);
                *socketContext = nullptr;
            }
            return;
        }
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        auto& list = server->m_connections;
        list.push_back({});
        MetricsHttpServer::Connection& entry = list.back();
        entry.connection = connection;
        entry.fd = info ? info->connect_fd : -1;
        entry.accepted = std::chrono::steady_clock::now();
        entry.self = std::prev(list.end());
        *socketContext = &entry;
        if (list.size() + kPlacesKeptFree > server->m_limits.connections) {
            for (auto& old : list)
                if (!old.answered && !old.cut && &old != &entry) {
                    server->cut(old);
                    break;
                }
        }
    }
};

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

bool IsLoopbackMetricsAddress(const MetricsAddress& where) {
    in_addr address {};
    return ::inet_pton(AF_INET, where.address.c_str(), &address) == 1 &&
           (ntohl(address.s_addr) >> 24) == 127;
}

MetricsHttpServer::MetricsHttpServer(std::function<std::string()> render,
                                     MetricsServerLimits limits)
    : m_render(std::move(render)), m_limits(limits) {}

MetricsHttpServer::~MetricsHttpServer() {
    stop();
}

void MetricsHttpServer::stop() {
    if (m_thread.joinable()) {
        m_stopping = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
        m_thread.join();
    }
    // Closes every connection at once, whatever its client is doing.
    if (m_daemon) MHD_stop_daemon(std::exchange(m_daemon, nullptr));
    if (m_body) MHD_destroy_response(std::exchange(m_body, nullptr));
}

bool MetricsHttpServer::start(const MetricsAddress& where, const MetricsWebConfig* webConfig,
                              std::string* error) {
    const auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    const std::string named = where.address + ":" + std::to_string(where.port);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(where.port);
    if (::inet_pton(AF_INET, where.address.c_str(), &address.sin_addr) != 1)
        return fail("cannot listen on " + named + " (not an IPv4 address)");
    if (!CanBind(address))
        return fail("cannot listen on " + named + " (in use, or not an address of this host)");
    if (webConfig) m_webConfig = *webConfig;
    const bool tls = m_webConfig && m_webConfig->tls;
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        return fail("cannot serve the metrics over TLS: libmicrohttpd was built without it");

    const rlim_t descriptors = RaiseDescriptorLimit(m_limits.connections + kOwnDescriptors);
    if (descriptors < m_limits.connections + kOwnDescriptors)
        m_limits.connections =
            unsigned(std::max<rlim_t>(kPlacesKeptFree * 2, descriptors - kOwnDescriptors));
    if (m_webConfig && !m_webConfig->users.empty()) {
        m_digestKey.resize(crypto_generichash_KEYBYTES);
        randombytes_buf(m_digestKey.data(), m_digestKey.size());
    }

    m_wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    m_poll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_wake || !m_poll) return fail(std::string("cannot start the metrics server: ") +
                                        std::strerror(errno));

    MHD_OptionItem options[16];
    std::size_t n = 0;
    const auto option = [&](MHD_OPTION which, intptr_t value, void* pointer = nullptr) {
        options[n++] = MHD_OptionItem{which, value, pointer};
    };
    option(MHD_OPTION_SOCK_ADDR, 0, &address);
    option(MHD_OPTION_LISTEN_BACKLOG_SIZE, kListenBacklog);
    option(MHD_OPTION_CONNECTION_LIMIT, m_limits.connections);
    option(MHD_OPTION_PER_IP_CONNECTION_LIMIT, m_limits.perAddress);
    option(MHD_OPTION_CONNECTION_TIMEOUT, m_limits.idleSeconds);
    option(MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(m_limits.connectionMemory));
    option(MHD_OPTION_NOTIFY_CONNECTION,
           reinterpret_cast<intptr_t>(&MetricsHttpServerCallbacks::onConnection), this);
    static const char kTls12[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
    static const char kTls13[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    if (tls) {
        const MetricsTlsConfig& files = *m_webConfig->tls;
        option(MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(files.certPem.c_str()));
        option(MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(files.keyPem.c_str()));
        option(MHD_OPTION_HTTPS_PRIORITIES, 0,
               const_cast<char*>(files.tls13Only ? kTls13 : kTls12));
    }
    option(MHD_OPTION_END, 0);

    unsigned flags = MHD_USE_EPOLL;
    if (tls) flags |= MHD_USE_TLS;
    m_daemon = MHD_start_daemon(flags, where.port, nullptr, nullptr,
                                reinterpret_cast<MHD_AccessHandlerCallback>(
                                    &MetricsHttpServerCallbacks::onRequest),
                                this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!m_daemon)
        return fail(tls ? "cannot serve the metrics on " + named +
                              ": the certificate or key of the web configuration is refused"
                        : "cannot start the metrics server on " + named);

    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    epoll_event event {};
    event.events = EPOLLIN;
    event.data.fd = info ? info->epoll_fd : -1;
    const bool polled = info && ::epoll_ctl(m_poll.get(), EPOLL_CTL_ADD, info->epoll_fd, &event) == 0;
    event.data.fd = m_wake.get();
    if (!polled || ::epoll_ctl(m_poll.get(), EPOLL_CTL_ADD, m_wake.get(), &event) != 0) {
        MHD_stop_daemon(std::exchange(m_daemon, nullptr));
        return fail("cannot start the metrics server on " + named);
    }
    m_thread = std::thread([this] { loop(); });
    return true;
}

void MetricsHttpServer::loop() {
    while (!m_stopping) {
        int wait = -1;
        if (const auto due = cutExpired()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *due - std::chrono::steady_clock::now());
            wait = int(std::clamp<long long>(left.count(), 0, 60000));
        }
        MHD_UNSIGNED_LONG_LONG timeout = 0;
        if (MHD_get_timeout(m_daemon, &timeout) == MHD_YES &&
            (wait < 0 || timeout < static_cast<MHD_UNSIGNED_LONG_LONG>(wait)))
            wait = int(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 60000));
        epoll_event events[2];
        const int ready = ::epoll_wait(m_poll.get(), events, 2, wait);
        if (ready < 0 && errno != EINTR) break;
        if (m_stopping) break;
        MHD_run(m_daemon);
    }
}

std::optional<std::chrono::steady_clock::time_point> MetricsHttpServer::cutExpired() {
    const auto now = std::chrono::steady_clock::now();
    for (Connection& entry : m_connections) {
        if (entry.cut) continue;
        const auto due = entry.accepted + m_limits.lifetime;
        // In the order of acceptance: the first not due yet is the next one due.
        if (due > now) return due;
        cut(entry);
    }
    return std::nullopt;
}

void MetricsHttpServer::cut(Connection& entry) {
    entry.cut = true;
    // The library sees the end of the stream on its next turn and closes the connection
    // itself; the descriptor stays its own (and cannot be another's yet: this thread runs
    // the library, and the entry goes when it reports the close).
    if (entry.fd >= 0) ::shutdown(entry.fd, SHUT_RDWR);
}

bool MetricsHttpServer::refusedEarly(MHD_Connection* connection, const char* method) {
    return (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
            std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) ||
           HasBody(connection);
}

int MetricsHttpServer::refuse(MHD_Connection* connection, const char* method) {
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        MHD_Response* response = TextResponse(kMethodNotAllowed);
        if (response) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        return Queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    }
    return Queue(connection, MHD_HTTP_CONTENT_TOO_LARGE, TextResponse(kBodyRefused));
}

void MetricsHttpServer::markAnswered(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info && info->socket_context) static_cast<Connection*>(info->socket_context)->answered = true;
}

int MetricsHttpServer::answer(MHD_Connection* connection, const char* url) {
    const Login login = m_webConfig && !m_webConfig->users.empty() ? authorised(connection)
                                                                    : Login::Good;
    if (login == Login::Postponed) {
        MHD_Response* response = TextResponse(kTooManyLogins);
        if (response) MHD_add_response_header(response, "Retry-After", "1");
        return Queue(connection, MHD_HTTP_TOO_MANY_REQUESTS, response);
    }
    if (login == Login::Refused) {
        MHD_Response* response = TextResponse(kUnauthorised);
        if (!response) return MHD_NO;
        const MHD_Result queued = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
        MHD_destroy_response(response);
        return queued;
    }
    if (std::strcmp(url, "/metrics") != 0)
        return Queue(connection, MHD_HTTP_NOT_FOUND, TextResponse(kNotFound));
    MHD_Response* body = metricsResponse();
    return body ? MHD_queue_response(connection, MHD_HTTP_OK, body) : MHD_NO;
}

MetricsHttpServer::Login MetricsHttpServer::authorised(MHD_Connection* connection) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    Login login = Login::Refused;
    if (user && password) {
        const std::string name = user, given = password;
        // A digest under a key of this process: neither the password nor its plain hash
        // stays in memory, and a scraper's every scrape costs one bcrypt check in all.
        std::string digest(crypto_generichash_BYTES, '\0');
        std::string input = name;
        input.push_back('\0');
        input += given;
        crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                           reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                           reinterpret_cast<const unsigned char*>(m_digestKey.data()),
                           m_digestKey.size());
        sodium_memzero(input.data(), input.size());
        const auto hash = m_webConfig->users.find(name);
        if (const auto known = m_checked.find(digest); known != m_checked.end()) {
            login = known->second ? Login::Good : Login::Refused;
        } else if (spendOnLogin(connection, {})) {
            // An unknown user costs a check too: the time of the answer tells no names.
            const bool known = hash != m_webConfig->users.end();
            const std::string& against = known ? hash->second : m_webConfig->users.begin()->second;
            const auto before = std::chrono::steady_clock::now();
            const bool good = BcryptPasswordMatches(given, against) && known;
            spendOnLogin(connection, std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - before));
            if (m_checked.size() >= kMaxCheckedLogins) m_checked.clear();
            m_checked.emplace(digest, good);
            login = good ? Login::Good : Login::Refused;
        } else {
            login = Login::Postponed;
        }
    }
    if (password) {
        sodium_memzero(password, std::strlen(password));
        MHD_free(password);
    }
    if (user) MHD_free(user);
    return login;
}

void MetricsHttpServer::LoginBudget::refill(std::chrono::steady_clock::time_point now,
                                            std::chrono::milliseconds perSecond) {
    // Up to one second's worth; a long check leaves it below zero, and the next waits
    // until it is paid off.
    if (at.time_since_epoch().count() == 0)
        left = perSecond;
    else
        left = std::min<std::chrono::microseconds>(
            left + std::chrono::duration_cast<std::chrono::microseconds>((now - at) *
                                                                         perSecond.count() / 1000),
            perSecond);
    at = now;
}

bool MetricsHttpServer::spendOnLogin(MHD_Connection* connection,
                                     std::chrono::microseconds spent) {
    std::uint32_t address = 0;
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        info && info->client_addr && info->client_addr->sa_family == AF_INET)
        address = reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr.s_addr;
    if (spent.count() > 0) {
        m_loginBudget.left -= spent;
        m_addressLoginBudgets[address].left -= spent;
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_addressLoginBudgets.size() >= kMaxLoginAddresses &&
        !m_addressLoginBudgets.count(address))
        m_addressLoginBudgets.clear();
    LoginBudget& own = m_addressLoginBudgets[address];
    m_loginBudget.refill(now, kLoginBudgetPerSecond);
    own.refill(now, kAddressLoginBudgetPerSecond);
    return m_loginBudget.left.count() > 0 && own.left.count() > 0;
}

MHD_Response* MetricsHttpServer::metricsResponse() {
    const auto now = std::chrono::steady_clock::now();
    if (m_body && now - m_bodyRendered < m_limits.bodyReuse) return m_body;
    auto* text = new std::string(m_render());
    MHD_Response* body = MHD_create_response_from_buffer_with_free_callback_cls(
        text->size(), text->data(), [](void* owned) { delete static_cast<std::string*>(owned); },
        text);
    if (!body) {
        delete text;
        return m_body;
    }
    MHD_add_response_header(body, "Content-Type", kPrometheusContentType);
    // Connections still sending the old body keep it until they are done.
    if (m_body) MHD_destroy_response(m_body);
    m_body = body;
    m_bodyRendered = now;
    return m_body;
}
