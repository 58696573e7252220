#include "preflight/product_type_check.h"

#include <arpa/inet.h>

#include <array>
#include <utility>

namespace {

ProductTypeCheckInput notConfigured(ProductTypeCheckInput input, std::string detail) {
    input.request.reset();
    input.notConfigured = std::move(detail);
    return input;
}

bool usableServer(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    // The empty address field saves 0.0.0.0, which would reach this host itself.
    return address.s_addr != htonl(INADDR_ANY) && address.s_addr != htonl(INADDR_BROADCAST);
}

}  // namespace

ProductTypeCheckInput ReadProductTypeCheckInput(const ProductTypeTable& table,
                                                const std::string& name) {
    ProductTypeCheckInput input;
    input.name = name;
    if (name.empty()) return notConfigured(std::move(input), "no product type name");
    if (!table.isConfigured(name)) {
        const ProfileSection section = table.file().readSection(name);
        const bool anyKey = section.value("SwVer") || section.value("ServerIP") ||
                            section.value("UserName") || section.value("FileName");
        if (const auto server = section.value("ServerIP")) input.server = *server;
        return notConfigured(std::move(input), anyKey ? "its section holds no P_Type"
                                                      : "no section of that name in setup.ini");
    }
    const ProductTypeEntry entry = table.readEntry(name, kUpgradeConfigRoom);
    input.server = entry.ServerIP;
    if (entry.passwordUnreadable)
        return notConfigured(std::move(input), "PassWord was protected with another user's key");
    const std::array<std::pair<const char*, const std::string*>, 7> values{{
        {"SwVer", &entry.SwVer},
        {"HwVer", &entry.HwVer},
        {"ServerIP", &entry.ServerIP},
        {"UserName", &entry.UserName},
        {"PassWord", &entry.PassWord},
        {"FileType", &entry.FileType},
        {"FileName", &entry.FileName},
    }};
    for (const auto& [key, value] : values)
        if (*value == kMissingValue)
            return notConfigured(std::move(input), std::string(key) + " reads \"error\"");
    if (!usableServer(entry.ServerIP))
        return notConfigured(std::move(input), "ServerIP is no usable IPv4 address");
    if (entry.UserName.empty()) return notConfigured(std::move(input), "UserName is empty");
    if (entry.FileName.empty()) return notConfigured(std::move(input), "FileName is empty");
    for (const auto& [key, value] : values)
        if (HoldsControlCharacter(*value))
            return notConfigured(std::move(input), std::string(key) + " holds a control character");

    FtpFileRequest request;
    request.server = entry.ServerIP;
    request.userName = entry.UserName;
    request.password = entry.PassWord;
    request.fileName = entry.FileName;
    input.request = std::move(request);
    return input;
}

ProductTypeChecker::ProductTypeChecker(FtpCheckBounds bounds, int stopFd)
    : m_bounds(bounds), m_stopFd(stopFd) {}

ProductTypeCheckResult ProductTypeChecker::check(const ProductTypeCheckInput& input) {
    ProductTypeCheckResult result;
    result.name = input.name;
    result.server = input.server;
    if (!input.request) {
        result.verdict = PreflightVerdict::NotConfigured;
        result.detail = input.notConfigured;
        return result;
    }
    const FtpFileRequest& request = *input.request;
    const std::string key = request.server + ":" + std::to_string(request.port);
    if (const auto known = m_unreachable.find(key); known != m_unreachable.end()) {
        result.verdict = PreflightVerdict::Unreachable;
        result.detail = known->second + " (not asked again)";
        return result;
    }
    const FtpFileCheck check = CheckFtpFile(request, m_bounds, m_stopFd);
    result.stopped = check.stopped;
    result.verdict = check.verdict;
    result.size = check.size;
    result.detail = check.detail;
    if (!check.stopped && check.verdict == PreflightVerdict::Unreachable)
        m_unreachable.emplace(key, check.detail);
    return result;
}

std::vector<std::string> ProductTypesToCheck(const ProductTypeTable& table,
                                             const std::vector<std::string>& names) {
    return names.empty() ? table.readIndex() : names;
}
