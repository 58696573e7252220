#pragma once

#include <string_view>

// The text without its leading and trailing blanks (spaces and tabs).
inline std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
