#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kvdevice {

// One line of an identity file: the devices it names and the values it sets for them.
struct IdentityEntry {
    int line = 0;
    std::string addresses;  // an address list, as --addresses takes it
    std::vector<std::pair<std::string, std::string>> settings;  // key, value in file order
};

// Reads lines of the form
//   ADDRESS key=value key="a value with blanks" ...
// where ADDRESS may also be a range or a comma list, and a token starting with '#'
// begins a comment. Throws std::runtime_error naming the file and line on a malformed line.
std::vector<IdentityEntry> ReadIdentityFile(const std::string& path);

}  // namespace kvdevice
