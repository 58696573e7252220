#pragma once

#include <string>

// Says why an argument is refused, and how the program is called, on standard error;
// returns the exit code of a refusal (64).
int Refuse(const std::string& why);
