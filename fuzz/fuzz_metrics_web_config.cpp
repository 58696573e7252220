// The metrics endpoint's web configuration: any bytes as the text, and as a file beside a
// certificate and key. Nothing throws or crashes; a refusal always says why; what is taken
// has only bcrypt hashes, user names without a colon, and TLS with both files.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "watch/metrics_web_config.h"
#include "fuzz_support.h"

namespace {

void CheckTaken(const MetricsWebConfig& config) {
    for (const auto& [user, hash] : config.users) {
        FUZZ_CHECK(!user.empty() && user.find(':') == std::string::npos);
        FUZZ_CHECK(IsBcryptHash(hash));
    }
    if (config.tls) FUZZ_CHECK(!config.tls->certFile.empty() && !config.tls->keyFile.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto parsed = ParseMetricsWebConfig(text, fuzzsupport::ScratchDirectory(), &error);
    FUZZ_CHECK(parsed.has_value() || !error.empty());
    if (parsed) CheckTaken(*parsed);

    static const bool files = [] {
        fuzzsupport::WriteRawFile(fuzzsupport::ScratchFile("server.crt"),
                                  "-----BEGIN CERTIFICATE-----\nMA==\n-----END CERTIFICATE-----\n");
        fuzzsupport::WriteRawFile(fuzzsupport::ScratchFile("server.key"),
                                  "-----BEGIN PRIVATE KEY-----\nMA==\n-----END PRIVATE KEY-----\n");
        ::chmod(fuzzsupport::ScratchFile("server.key").c_str(), 0600);
        return true;
    }();
    (void)files;
    const std::string path = fuzzsupport::ScratchFile("web.yml");
    fuzzsupport::WriteRawFile(path, text);
    ::chmod(path.c_str(), 0600);
    error.clear();
    const auto read = ReadMetricsWebConfig(path, &error);
    FUZZ_CHECK(read.has_value() || !error.empty());
    if (read) {
        CheckTaken(*read);
        if (read->tls) FUZZ_CHECK(!read->tls->certPem.empty() && !read->tls->keyPem.empty());
    }
    return 0;
}
