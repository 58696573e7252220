#pragma once

#include <string>

// Text from outside (device replies) made safe for a terminal: control characters
// (C0, DEL, C1) and bytes that are not UTF-8 are written as \xNN, a backslash as \\.
// Printable UTF-8 passes unchanged.
std::string EscapeForTerminal(const std::string& text);

// Number of characters (code points) a text shows as, for column widths.
std::size_t DisplayLength(const std::string& text);
