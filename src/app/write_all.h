#pragma once

#include <string_view>

// Writes all bytes to fd, going on after short writes and interruptions. False on the
// first other failure.
bool WriteAll(int fd, std::string_view bytes);
