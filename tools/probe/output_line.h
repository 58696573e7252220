#pragma once

#include <string>

// Writes line and a newline to standard output in full; false when nobody reads it.
bool WriteOutputLine(std::string line);
