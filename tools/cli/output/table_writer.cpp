#include "output/table_writer.h"

#include <algorithm>

#include "output/terminal_text.h"

namespace {

constexpr std::size_t kColumnGap = 2;

}  // namespace

std::string FormatAlignedTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayLength(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            out += row[c];
            if (c + 1 < row.size())
                out += std::string(widths[c] - DisplayLength(row[c]) + kColumnGap, ' ');
        }
        out += "\n";
    }
    return out;
}
