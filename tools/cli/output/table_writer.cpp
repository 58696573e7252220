#include "output/table_writer.h"

#include <algorithm>

#include "output/terminal_text.h"

namespace {

constexpr std::size_t kColumnGap = 2;

}  // namespace

std::string FormatAlignedTable(const std::vector<std::vector<std::string>>& rows) {
    // Each cell's length worked out once: the widths and the padding both need it.
    std::vector<std::size_t> widths;
    std::vector<std::size_t> lengths;
    std::size_t cells = 0, bytes = 0;
    for (const auto& row : rows) cells += row.size();
    lengths.reserve(cells);
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c) {
            lengths.push_back(DisplayLength(row[c]));
            widths[c] = std::max(widths[c], lengths.back());
            bytes += row[c].size();
        }
    }
    std::size_t lineWidth = 0;
    for (const std::size_t w : widths) lineWidth += w + kColumnGap;
    std::string out;
    out.reserve(bytes + rows.size() * (lineWidth + 1));
    std::size_t cell = 0;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c, ++cell) {
            out += row[c];
            if (c + 1 < row.size()) out.append(widths[c] - lengths[cell] + kColumnGap, ' ');
        }
        out += '\n';
    }
    return out;
}
