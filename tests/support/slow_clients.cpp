#include "support/slow_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testnet {

SlowClients::SlowClients(std::string server, std::uint16_t port, std::vector<std::string> sources,
                         unsigned perSource, std::chrono::milliseconds every)
    : m_server(std::move(server)),
      m_port(port),
      m_sources(std::move(sources)),
      m_perSource(perSource),
      m_every(every) {}

SlowClients::~SlowClients() {
    stop();
}

std::size_t SlowClients::connectAll() {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_port);
    ::inet_pton(AF_INET, m_server.c_str(), &to.sin_addr);
    static constexpr char kStart[] = "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ";
    for (const std::string& source : m_sources) {
        for (unsigned i = 0; i < m_perSource; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            sockaddr_in from{};
            from.sin_family = AF_INET;
            ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
                ::send(fd, kStart, sizeof kStart - 1, MSG_NOSIGNAL) < 0) {
                ::close(fd);
                continue;
            }
            m_fds.push_back(fd);
        }
    }
    m_open = m_fds.size();
    m_thread = std::thread([this] { trickle(); });
    return m_fds.size();
}

void SlowClients::trickle() {
    std::vector<bool> closed(m_fds.size(), false);
    while (!m_stop) {
        std::size_t open = 0;
        for (std::size_t i = 0; i < m_fds.size(); ++i) {
            if (closed[i]) continue;
            // Anything to read is the server's answer or its close: either way it let go.
            pollfd p{m_fds[i], POLLIN, 0};
            char byte = 'x';
            if (::poll(&p, 1, 0) > 0 || ::send(m_fds[i], &byte, 1, MSG_NOSIGNAL) < 0) {
                closed[i] = true;
                continue;
            }
            ++open;
        }
        m_open = open;
        ++m_passes;
        const auto until = std::chrono::steady_clock::now() + m_every;
        while (!m_stop && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool SlowClients::waitOpenAtMost(std::size_t count, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_open > count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool SlowClients::waitPasses(std::size_t count, std::chrono::milliseconds limit) const {
    const std::size_t target = m_passes + count;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (m_passes < target) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void SlowClients::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    for (const int fd : m_fds) ::close(fd);
    m_fds.clear();
}

bool RaiseDescriptorLimit(std::size_t wanted, std::string* why) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
        if (why)
            *why = "the descriptor limit (ulimit -n) is " + std::to_string(limit.rlim_max) +
                   " at most; " + std::to_string(wanted) + " are needed";
        return false;
    }
    limit.rlim_cur = wanted;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace testnet
