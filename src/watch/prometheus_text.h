#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A label value is at most this many bytes of the device's text (before escaping).
inline constexpr std::size_t kMaxLabelValueBytes = 64;

// Outside text as a label value of the Prometheus text format, without the quotes: cut
// to kMaxLabelValueBytes at a character boundary, bytes that are not UTF-8 and control
// characters other than line feed as U+FFFD, then backslash, double quote and line feed
// escaped as the format has it (\\, \", \n).
std::string PrometheusLabelValue(std::string_view text);

// A sample value: integers without a fraction, other numbers in the shortest form that
// reads back the same.
std::string PrometheusNumber(double value);
