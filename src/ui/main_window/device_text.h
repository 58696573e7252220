#pragma once

#include <QString>

#include <cstddef>

#include "discovery/device_info.h"

// A DeviceInfo text field as shown: up to its first zero byte, never past its end
// (whatever the device sent), bytes that are not UTF-8 shown as replacement marks.
template <std::size_t N>
QString DeviceText(const char (&field)[N]) {
    const std::string_view text = FieldView(field);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
