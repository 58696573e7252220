#include "preflight/ftp_url.h"

namespace {

bool isKept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string FtpFileUrl(const std::string& server, std::uint16_t port, std::string_view fileName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "ftp://" + server + ":" + std::to_string(port) + "/";
    for (const char ch : fileName) {
        const auto c = static_cast<unsigned char>(ch);
        if (isKept(c)) {
            url += ch;
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0x0F];
        }
    }
    return url;
}

bool HoldsControlCharacter(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}
