// The settings file reader and writer on any file content and any names and values:
// nothing crashes, and what a write accepted reads back as written, also after the
// later writes and removals of the same input (a model of them is kept).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "app/profile_file.h"
#include "fuzz_support.h"

namespace {

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Folded(const std::string& text) {
    std::string out = Trimmed(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Written {
    std::string section;
    std::string key;
    std::string value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ScratchDirectory();
    FuzzedDataProvider input(data, size);
    const std::string path = fuzzsupport::ScratchFile("setup.ini");
    fuzzsupport::WriteRawFile(path, input.ConsumeRandomLengthString(4096));
    ProfileFile ini(path);
    // (section, key) as the file compares them -> what was last written there.
    std::map<std::pair<std::string, std::string>, Written> model;
    for (int op = 0; op < 8 && input.remaining_bytes() > 0; ++op) {
        const int kind = input.ConsumeIntegralInRange(0, 4);
        const std::string section = input.ConsumeRandomLengthString(40);
        const std::string key = input.ConsumeRandomLengthString(40);
        switch (kind) {
            case 0:
            case 1: {
                const std::string value = input.ConsumeRandomLengthString(200);
                if (ini.writeString(section, key, value)) {
                    model[{Folded(section), Folded(key)}] = {section, key, value};
                    FUZZ_CHECK(ini.readString(section, key, "\x01missing", value.size() + 1) ==
                               value);
                }
                break;
            }
            case 2:
                if (ini.removeKey(section, key)) {
                    model.erase({Folded(section), Folded(key)});
                    FUZZ_CHECK(ini.readString(section, key, "\x01missing", 16) == "\x01missing");
                }
                break;
            case 3:
                if (ini.removeSection(section)) {
                    for (auto it = model.begin(); it != model.end();)
                        it = it->first.first == Folded(section) ? model.erase(it) : std::next(it);
                    FUZZ_CHECK(ini.readString(section, key, "\x01missing", 16) == "\x01missing");
                }
                break;
            default:
                (void)ini.readInt(section, key, -1);
                (void)ini.readString(section, key, "d", 32);
                break;
        }
    }
    for (const auto& [name, written] : model)
        FUZZ_CHECK(ini.readString(written.section, written.key, "\x01missing",
                                  written.value.size() + 1) == written.value);
    fuzzsupport::RemoveIfThere(path);
    return 0;
}
