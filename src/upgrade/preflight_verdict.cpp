#include "preflight/preflight_verdict.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<PreflightVerdict, std::string_view>, 5> kNames{{
    {PreflightVerdict::Ok, "ok"},
    {PreflightVerdict::Unreachable, "unreachable"},
    {PreflightVerdict::LoginRefused, "login-refused"},
    {PreflightVerdict::FileMissing, "file-missing"},
    {PreflightVerdict::NotConfigured, "not-configured"},
}};

}  // namespace

std::string_view PreflightVerdictName(PreflightVerdict verdict) {
    for (const auto& [value, name] : kNames)
        if (value == verdict) return name;
    return "unknown";
}

std::optional<PreflightVerdict> PreflightVerdictFromName(std::string_view name) {
    for (const auto& [value, text] : kNames)
        if (text == name) return value;
    return std::nullopt;
}
