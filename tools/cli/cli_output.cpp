#include "output/cli_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// errno of the first failed write, 0 while none failed, -1 for one whose reason is gone
// (a stdio call elsewhere that failed and left only the stream's error flag).
int g_failure = 0;

void noteFailure(int error) {
    if (g_failure == 0) g_failure = error != 0 ? error : -1;
}

}  // namespace

bool WriteStandardOutput(std::string_view text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    const bool flushed = std::fflush(stdout) == 0;
    if (written && flushed) return true;
    noteFailure(errno);
    return false;
}

std::string JsonDocument(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string JsonLine(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int FinishStandardOutput(int exitCode) {
    // Output of stdio calls elsewhere (the probe's commentary, the lines of reset) counts too.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) noteFailure(errno);
    if (g_failure == 0) return exitCode;
    if (g_failure > 0)
        std::fprintf(stderr, "korvadesk-cli: cannot write to standard output: %s\n",
                     std::strerror(g_failure));
    else
        std::fputs("korvadesk-cli: cannot write to standard output\n", stderr);
    std::fflush(stderr);
    return exitCode == 0 ? 1 : exitCode;
}
