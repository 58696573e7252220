#include "support/silent_listener.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <stdexcept>

SilentListener::SilentListener(const testnet::NetNamespace& ns, const std::string& address,
                               std::uint16_t port) {
    // A socket belongs to the namespace it was made in, wherever its thread goes later.
    {
        const auto inside = ns.enter();
        m_socket.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    const int on = 1;
    if (!m_socket || ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::setsockopt(m_socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(m_socket.get(), 64) != 0)
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port));
}
