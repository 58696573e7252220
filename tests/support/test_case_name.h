#pragma once

#include <cctype>
#include <string>

// A case's name made fit for a test name: every character other than a letter or
// digit becomes '_'.
inline std::string TestCaseName(std::string name) {
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}
