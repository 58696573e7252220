#pragma once

#include <cctype>
#include <optional>
#include <string>

// A verdict line of korvadesk-cli --verify, "ADDRESS  VERDICT  BEFORE -> AFTER  SECONDS"
// (a conflict adds "  DETAIL"), taken apart; std::nullopt for any other line (a batch line,
// say).
struct VerdictLine {
    std::string address;
    std::string verdict;
    std::string before;
    std::string after;
    std::string seconds;  // as printed, one decimal
    std::string detail;
    double value() const { return std::stod(seconds); }
};

inline std::optional<VerdictLine> ParseVerdictLine(const std::string& line) {
    const auto first = line.find("  ");
    const auto second = first == std::string::npos ? first : line.find("  ", first + 2);
    const auto third = second == std::string::npos ? second : line.find("  ", second + 2);
    if (third == std::string::npos) return std::nullopt;
    const auto fourth = line.find("  ", third + 2);
    VerdictLine v;
    v.address = line.substr(0, first);
    v.verdict = line.substr(first + 2, second - first - 2);
    const std::string versions = line.substr(second + 2, third - second - 2);
    v.seconds = line.substr(third + 2, fourth == std::string::npos ? fourth : fourth - third - 2);
    if (fourth != std::string::npos) v.detail = line.substr(fourth + 2);
    const auto arrow = versions.find(" -> ");
    if (arrow == std::string::npos || v.address.empty() || v.verdict.empty()) return std::nullopt;
    v.before = versions.substr(0, arrow);
    v.after = versions.substr(arrow + 4);
    // SECONDS: digits, a point, one digit.
    const auto point = v.seconds.find('.');
    if (point == std::string::npos || point == 0 || point + 2 != v.seconds.size())
        return std::nullopt;
    for (std::size_t i = 0; i < v.seconds.size(); ++i)
        if (i != point && !std::isdigit(static_cast<unsigned char>(v.seconds[i])))
            return std::nullopt;
    return v;
}
