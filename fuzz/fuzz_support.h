#pragma once

// What the fuzz targets share: a scratch folder for their files that is also the working
// directory, a message box that only counts, and a check that ends the run with the
// input saved. The current directory is left alone: libFuzzer reads its corpus paths
// relative to it.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/message_box_service.h"

namespace fuzzsupport {

// Once per process: a folder of its own under $TMPDIR, else /dev/shm (left behind: it is
// small, and after a finding its files are worth a look).
inline const std::string& ScratchDirectory() {
    static const std::string directory = [] {
        // In memory by default: every settings write is flushed to disk (fsync).
        const char* tmp = std::getenv("TMPDIR");
        const bool shm = ::access("/dev/shm", W_OK) == 0;
        std::string pattern = std::string(tmp && *tmp ? tmp
                                          : shm       ? "/dev/shm"
                                                      : "/tmp") +
                              "/korvadesk-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        ::setenv("XDG_STATE_HOME", (pattern + "/state").c_str(), 1);
        ::mkdir((pattern + "/state").c_str(), 0700);
        ::mkdir((pattern + "/state/korvadesk").c_str(), 0700);
        return pattern;
    }();
    return directory;
}

// A file of the scratch folder ("setup.ini", "up.tmp").
inline std::string ScratchFile(const std::string& name) {
    return ScratchDirectory() + "/" + name;
}

// The bytes as the whole file, as a hand edit or another program could leave it.
inline void WriteRawFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline void RemoveIfThere(const std::string& path) {
    ::unlink(path.c_str());
}

class CountingMessageBox final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons buttons) override {
        ++shown;
        last = text;
        return DeclinedAnswer(buttons);
    }
    int shown = 0;
    std::string last;
};

// A broken property: say which, then abort so that libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

#define FUZZ_CHECK(condition)                              \
    do {                                                   \
        if (!(condition)) ::fuzzsupport::Fail(#condition); \
    } while (0)

}  // namespace fuzzsupport
