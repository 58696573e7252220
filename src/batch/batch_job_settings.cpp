#include "batch/batch_job_settings.h"

#include <cctype>
#include <climits>
#include <string_view>

#include "app/leading_int.h"
#include "app/private_file.h"
#include "app/text_chunk_reader.h"
#include "batch/batch_settings.h"

namespace {

constexpr std::size_t kAddressRoom = 32;
constexpr int kMissingNumber = -1;
// The job file is read in pieces of at most 99 characters; a longer line goes on in the next.
constexpr std::size_t kReadChunk = 100 - 1;
constexpr char kLineEnd[] = "\r\n";

enum class JobKey {
    StartIP,
    EndIP,
    GetVer,
    PingPacket,
    PingTimeOut,
    IsUpGrade,
    MaxDownLoadNum,
    WaitTime
};

struct KeyText {
    JobKey key;
    std::string_view text;
};

// The search order: the first of these found in a line decides it.
constexpr KeyText kJobKeys[] = {
    {JobKey::StartIP, "StartIP="},
    {JobKey::EndIP, "EndIP="},
    {JobKey::GetVer, "GetVer="},
    {JobKey::PingPacket, "PingPacket="},
    {JobKey::PingTimeOut, "PingTimeOut="},
    {JobKey::IsUpGrade, "IsUpGrade="},
    {JobKey::MaxDownLoadNum, "MaxDownLoadNum="},
    {JobKey::WaitTime, "WaitTime="},
};

void print(std::FILE* log, const std::string& text) {
    if (log) std::fputs(text.c_str(), log);
}

std::optional<std::uint32_t> parseAddress(std::string_view text) {
    std::uint32_t number = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        // Each part as scanf's %d takes it: blanks, a sign, at least one digit.
        const LeadingDigits scan = ScanLeadingDigits(text, pos);
        const int value = ClampedInt(scan);
        if (scan.digits.empty() || value < 0 || value > 255) return std::nullopt;
        pos = scan.end;
        number = (number << 8) | static_cast<std::uint32_t>(value);
    }
    return number;
}

}  // namespace

BatchJobFileWrite WriteBatchJobFile(MessageBoxService& messages, const ProfileFile& settings,
                                    const std::string& path,
                                    const std::optional<BatchPacing>& pacing) {
    // One read of the section: the values of one save, never half of two.
    const ProfileSection section = settings.readSection(kBatchSection);
    BatchJobFileWrite result;
    result.UpgradeMode = section.readInt(kBatchUpgradeModeKey, 0);
    const std::string startIp = section.readString(kBatchStartIpKey, "error", kAddressRoom);
    const std::string endIp = section.readString(kBatchEndIpKey, "error", kAddressRoom);
    const int pingCount =
        pacing ? pacing->PingPacket : section.readInt(kBatchPingCountKey, kMissingNumber);
    const int pingTimeOut = section.readInt(kBatchPingTimeOutKey, kMissingNumber);
    const int isUpgrade = section.readInt(kBatchIsUpgradeKey, kMissingNumber);
    const int maxDownload =
        pacing ? pacing->MaxDownLoadNum : section.readInt(kBatchMaxDownloadNumKey, kMissingNumber);
    const int waitTime =
        pacing ? pacing->WaitTime : section.readInt(kBatchWaitTimeKey, kMissingNumber);
    const int getVersion = section.readInt(kBatchGetVersionKey, kMissingNumber);

    std::string text;
    auto line = [&text](const std::string& content) { text += content + kLineEnd; };
    line("[Init]");
    line("StartIP=" + startIp);
    line("EndIP=" + endIp);
    line("[operate]");
    line("GetVer=" + std::to_string(getVersion));
    line("PingPacket=" + std::to_string(pingCount));
    line("PingTimeOut=" + std::to_string(pingTimeOut));
    line("IsUpGrade=" + std::to_string(isUpgrade));
    line("MaxDownLoadNum=" + std::to_string(maxDownload));
    line("WaitTime=" + std::to_string(waitTime));

    // Through a temporary file (mode 0600): a link planted at the path is replaced, not followed.
    result.written = ReplacePrivateFile(path, text);
    if (!result.written) messages.show("Create File up.tmp error.");
    return result;
}

std::optional<BatchJobSettings> ParseBatchJobFile(std::FILE* log, const std::string& path) {
    BatchJobSettings settings;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) {
        print(log, "Error: Opening configuration file(" + path + ").\n");
        return std::nullopt;
    }
    TextChunkReader reader(in);
    std::string chunk;
    while (reader.readLine(chunk, kReadChunk)) {
        for (const KeyText& key : kJobKeys) {
            const std::size_t at = chunk.find(key.text);
            if (at == std::string::npos) continue;
            const std::string_view value = std::string_view(chunk).substr(at + key.text.size());
            if (key.key == JobKey::StartIP || key.key == JobKey::EndIP) {
                const std::optional<std::uint32_t> address = parseAddress(value);
                if (!address) {
                    print(log, "\n Error: Configurationg file: " + std::string(key.text));
                    std::fclose(in);
                    return std::nullopt;
                }
                (key.key == JobKey::StartIP ? settings.StartIP : settings.EndIP) = *address;
            } else {
                const std::int32_t number = LeadingIntClamped(value);
                switch (key.key) {
                    case JobKey::GetVer:
                        settings.GetVer = number;
                        break;
                    case JobKey::PingPacket:
                        settings.PingPacket = number;
                        break;
                    case JobKey::PingTimeOut:
                        settings.PingTimeOut = number;
                        break;
                    case JobKey::IsUpGrade:
                        settings.IsUpGrade = number;
                        break;
                    case JobKey::MaxDownLoadNum:
                        settings.MaxDownLoadNum = number;
                        break;
                    case JobKey::WaitTime:
                        settings.WaitTime = number;
                        break;
                    default:
                        break;
                }
            }
            break;
        }
    }
    std::fclose(in);
    if (settings.EndIP < settings.StartIP) {
        print(log, "\n Error: EndIp must larger than StartIp\n");
        return std::nullopt;
    }
    return settings;
}

std::string BatchJobParseFailureText(const std::string& path) {
    return "\nError: Parsing Configuration file(" + path + ") \n";
}
