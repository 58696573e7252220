#include "identity_file.h"

#include <fstream>
#include <stdexcept>

namespace kvdevice {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into blank-separated tokens; double quotes group blanks into a token
// and are removed. Stops at a token that starts with '#'.
std::vector<std::string> tokenize(const std::string& line, std::string& error) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') break;
        std::string token;
        bool quoted = false;
        for (; i < line.size() && (quoted || !isBlank(line[i])); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else
                token += line[i];
        }
        if (quoted) {
            error = "unterminated quote";
            return {};
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

}  // namespace

std::vector<IdentityEntry> ReadIdentityFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read identity file " + path);
    std::vector<IdentityEntry> entries;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const auto fail = [&](const std::string& why) {
            throw std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
        };
        std::string error;
        auto tokens = tokenize(line, error);
        if (!error.empty()) fail(error);
        if (tokens.empty()) continue;
        IdentityEntry entry;
        entry.line = number;
        entry.addresses = tokens[0];
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            const auto eq = tokens[t].find('=');
            if (eq == std::string::npos || eq == 0)
                fail("expected key=value, got \"" + tokens[t] + "\"");
            entry.settings.emplace_back(tokens[t].substr(0, eq), tokens[t].substr(eq + 1));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace kvdevice
