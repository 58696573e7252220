#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvdevice {

// The device side of one upgrade connection: keeps every byte received and answers
// "GETVER" with the version text. After "UPDVER" everything up to the close is the
// configuration; bytes that are neither command end the command reading.
class UpgradeSession {
public:
    explicit UpgradeSession(std::string versionText);

    // Takes received bytes; returns what to send back (empty when nothing).
    std::string feed(std::string_view bytes);

    const std::string& stream() const { return m_stream; }
    bool updating() const { return m_configStart != std::string::npos; }
    // The configuration received so far (everything after "UPDVER").
    std::string_view configuration() const;

private:
    std::string m_versionText;
    std::string m_stream;
    std::size_t m_parsePos = 0;
    std::size_t m_configStart = std::string::npos;
    bool m_commandsDone = false;
};

}  // namespace kvdevice
