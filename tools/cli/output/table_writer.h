#pragma once

#include <string>
#include <vector>

// Rows of cells as the table forms print them: the first row is the heading, each column
// as wide as its widest cell in characters (DisplayLength), two spaces between columns,
// no padding after a row's last cell, each row ending in a line feed. Cells are written as
// given: outside text is escaped (EscapeForTerminal) before it gets here.
std::string FormatAlignedTable(const std::vector<std::vector<std::string>>& rows);
