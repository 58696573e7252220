// The batch job file: "Batch Upgrade Setting" values of any text go through setup.ini and
// up.tmp into BatchJobSettings; any bytes as up.tmp go to the parser. Nothing crashes; a
// parse that succeeds never has the end below the start; the numbers come back as the
// settings file reads them, and canonical addresses as written.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "batch/batch_job_settings.h"
#include "batch/batch_settings.h"
#include "fuzz_support.h"

namespace {

std::string AddressText(FuzzedDataProvider& input, bool& canonical, std::uint32_t& number) {
    canonical = input.ConsumeBool();
    if (!canonical) return input.ConsumeRandomLengthString(40);
    number = input.ConsumeIntegral<std::uint32_t>();
    return std::to_string(number >> 24) + "." + std::to_string((number >> 16) & 0xFF) + "." +
           std::to_string((number >> 8) & 0xFF) + "." + std::to_string(number & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::ScratchDirectory();
    FuzzedDataProvider input(data, size);
    const std::string jobPath = fuzzsupport::ScratchFile("up.tmp");
    std::FILE* log = std::fopen("/dev/null", "w");
    if (!log) std::abort();

    if (input.ConsumeBool()) {
        // Any bytes as the job file.
        fuzzsupport::WriteRawFile(jobPath, input.ConsumeRemainingBytesAsString());
        if (const auto parsed = ParseBatchJobFile(log, jobPath))
            FUZZ_CHECK(parsed->EndIP >= parsed->StartIP);
        std::fclose(log);
        return 0;
    }

    const std::string settingsPath = fuzzsupport::ScratchFile("setup.ini");
    fuzzsupport::RemoveIfThere(settingsPath);
    ProfileFile ini(settingsPath);
    bool startCanonical = false, endCanonical = false;
    std::uint32_t start = 0, end = 0;
    const std::string startText = AddressText(input, startCanonical, start);
    const std::string endText = AddressText(input, endCanonical, end);
    const bool startStored = ini.writeString(kBatchSection, kBatchStartIpKey, startText);
    const bool endStored = ini.writeString(kBatchSection, kBatchEndIpKey, endText);
    for (const char* key :
         {kBatchUpgradeModeKey, kBatchPingCountKey, kBatchGetVersionKey, kBatchPingTimeOutKey,
          kBatchIsUpgradeKey, kBatchMaxDownloadNumKey, kBatchWaitTimeKey})
        if (input.ConsumeBool())
            ini.writeString(kBatchSection, key, input.ConsumeRandomLengthString(24));

    fuzzsupport::CountingMessageBox messages;
    const BatchJobFileWrite written = WriteBatchJobFile(messages, ini, jobPath);
    FUZZ_CHECK(written.written);
    FUZZ_CHECK(messages.shown == 0);
    FUZZ_CHECK(written.UpgradeMode == ini.readInt(kBatchSection, kBatchUpgradeModeKey, 0));
    const auto parsed = ParseBatchJobFile(log, jobPath);
    std::fclose(log);

    const bool bothCanonical = startCanonical && endCanonical && startStored && endStored;
    if (bothCanonical) FUZZ_CHECK(parsed.has_value() == (end >= start));
    if (!parsed) return 0;
    FUZZ_CHECK(parsed->EndIP >= parsed->StartIP);
    if (bothCanonical) {
        FUZZ_CHECK(parsed->StartIP == start);
        FUZZ_CHECK(parsed->EndIP == end);
    }
    FUZZ_CHECK(parsed->PingPacket == ini.readInt(kBatchSection, kBatchPingCountKey, -1));
    FUZZ_CHECK(parsed->GetVer == ini.readInt(kBatchSection, kBatchGetVersionKey, -1));
    FUZZ_CHECK(parsed->PingTimeOut == ini.readInt(kBatchSection, kBatchPingTimeOutKey, -1));
    FUZZ_CHECK(parsed->IsUpGrade == ini.readInt(kBatchSection, kBatchIsUpgradeKey, -1));
    FUZZ_CHECK(parsed->MaxDownLoadNum == ini.readInt(kBatchSection, kBatchMaxDownloadNumKey, -1));
    FUZZ_CHECK(parsed->WaitTime == ini.readInt(kBatchSection, kBatchWaitTimeKey, -1));
    return 0;
}
