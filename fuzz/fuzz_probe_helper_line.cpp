// The probe's reading of its helper's output: what is taken from a line is exactly what
// the line says (it writes back the same line), and no input upsets the order check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "probe/probe_helper_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    EchoTranscriptOrder order(3);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        if (const auto event = ParseEchoEvent(line)) {
            FUZZ_CHECK(FormatEchoEvent(*event) == line);
            order.accept(*event);
        }
        if (ParseHelperOpen(line)) FUZZ_CHECK(line.substr(0, 5) == "open ");
        start = end + 1;
    }
    return 0;
}
