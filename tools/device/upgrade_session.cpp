#include "upgrade_session.h"

namespace kvdevice {

namespace {

constexpr std::string_view kGetVersion = "GETVER";
constexpr std::string_view kUpdate = "UPDVER";
// The host reads the version reply once into 1024 bytes.
constexpr std::size_t kMaxVersionReply = 1024;

}  // namespace

UpgradeSession::UpgradeSession(std::string versionText) : m_versionText(std::move(versionText)) {
    if (m_versionText.size() > kMaxVersionReply) m_versionText.resize(kMaxVersionReply);
}

std::string UpgradeSession::feed(std::string_view bytes) {
    m_stream.append(bytes);
    std::string reply;
    while (!m_commandsDone && m_stream.size() - m_parsePos >= kGetVersion.size()) {
        const std::string_view command(m_stream.data() + m_parsePos, kGetVersion.size());
        if (command == kGetVersion) {
            m_parsePos += kGetVersion.size();
            reply += m_versionText;
        } else if (command == kUpdate) {
            m_parsePos += kUpdate.size();
            m_configStart = m_parsePos;
            m_commandsDone = true;
        } else {
            m_commandsDone = true;
        }
    }
    return reply;
}

std::string_view UpgradeSession::configuration() const {
    if (!updating()) return {};
    return std::string_view(m_stream).substr(m_configStart);
}

}  // namespace kvdevice
