#pragma once

#include <QString>

#include <cstddef>
#include <cstring>

// A DeviceInfo text field as shown: up to its first zero byte, never past its end
// (whatever the device sent), bytes that are not UTF-8 shown as replacement marks.
template <std::size_t N>
QString DeviceText(const char (&field)[N]) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, N)));
}
