#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

// Fills one of a device record's fixed text fields: the text, cut to leave room for the
// terminating zero, and zeros after it.
template <std::size_t N>
void SetField(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}
