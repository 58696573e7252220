#pragma once

#include <algorithm>
#include <vector>

// The lowest, middle and highest of a bench's repeated figures (-1 each when there are none).
struct Spread {
    double min, median, max;
};

inline Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {-1, -1, -1};
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    const double median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
    return {values.front(), median, values.back()};
}
