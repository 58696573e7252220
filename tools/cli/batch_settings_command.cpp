// batch-settings: the "Batch Upgrade Setting" section, shown or changed with the dialog's rules.

#include <arpa/inet.h>

#include <cstdio>
#include <optional>

#include "app/leading_int.h"
#include "app/profile_edit.h"
#include "batch/batch_setting_form.h"
#include "batch/batch_settings.h"
#include "cli_command.h"
#include "output/cli_output.h"

namespace {

Octets OctetsOfAddress(const std::string& text) {
    in_addr parsed{};
    ::inet_pton(AF_INET, text.c_str(), &parsed);
    const std::uint32_t number = ntohl(parsed.s_addr);
    return Octets{static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
                  static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number)};
}

// The nine keys in their order as JSON keys; the two addresses stay texts.
constexpr const char* kJsonKeys[] = {"upgrade_mode", "start_ip",         "end_ip",
                                     "ping_count",   "get_version",      "ping_timeout",
                                     "is_upgrade",   "max_download_num", "wait_time"};

// The nine keys in their order: the stored text, or what the dialog opens with when missing.
// As JSON the numbers are read as the program reads the key (GetPrivateProfileInt).
void PrintSection(const ProfileFile& file, bool json) {
    // Both from one save; a reader takes no lock.
    const ProfileFile view = file.snapshot();
    const ProfileSection section = view.readSection(kBatchSection);
    const BatchSettingForm::Input shown = BatchSettingForm::load(view);
    const auto address = [](const Octets& o) { return OctetsToAddress(o[0], o[1], o[2], o[3]); };
    const std::pair<const char*, std::string> keys[] = {
        {kBatchUpgradeModeKey, std::to_string(shown.choice)},
        {kBatchStartIpKey, address(shown.start)},
        {kBatchEndIpKey, address(shown.end)},
        {kBatchPingCountKey, shown.pingCount},
        {kBatchGetVersionKey, "0"},
        {kBatchPingTimeOutKey, shown.timeout},
        {kBatchIsUpgradeKey, "1"},
        {kBatchMaxDownloadNumKey, shown.maxDownloadNum},
        {kBatchWaitTimeKey, shown.downloadInterval},
    };
    static_assert(std::size(keys) == std::size(kJsonKeys));
    std::string text;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        const auto& [key, fallback] = keys[i];
        const std::optional<std::string> stored = section.value(key);
        const std::string value = stored.value_or(fallback);
        text += std::string(key) + "=" + value + "\n";
        const bool address =
            key == std::string(kBatchStartIpKey) || key == std::string(kBatchEndIpKey);
        if (address)
            object[kJsonKeys[i]] = value;
        else
            object[kJsonKeys[i]] = stored ? section.readInt(key, 0) : LeadingIntWrapped(fallback);
    }
    WriteStandardOutput(json ? JsonDocument(object) : text);
}

class BatchSettingsCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* command = app.add_subcommand(
            "batch-settings",
            "Show the \"Batch Upgrade Setting\" section of the settings file, or change it with "
            "the "
            "Batch Upgrade Setting dialog's checks and messages (values not given keep what the "
            "dialog would show); a refusal prints the dialog's message, exits 64 and writes "
            "nothing");
        m_modeOption =
            command
                ->add_option("--mode", m_mode, "scan-result or range (the dialog's radio choice)")
                ->check(CLI::IsMember({"scan-result", "range"}));
        command->add_option("--range", m_range, "Start and end address of the range")
            ->expected(2)
            ->type_name("START END");
        m_pingCountOption =
            command->add_option("--ping-count", m_pingCount, "Ping Count, [1,5], as typed")
                ->type_name("N");
        m_timeoutOption = command
                              ->add_option("--timeout", m_timeout,
                                           "Timeout threshold in seconds, [1,5], as typed")
                              ->type_name("N");
        m_maxDownloadsOption = command
                                   ->add_option("--max-downloads", m_maxDownloads,
                                                "Max download Number, [1,10], as typed")
                                   ->type_name("N");
        m_waitOption =
            command
                ->add_option("--wait", m_wait, "Download Interval in seconds, [10,120], as typed")
                ->type_name("N");
        command
            ->add_option("--format", m_format,
                         "text (default: key=value lines) or json (one object, the numbers as "
                         "the program reads them)")
            ->check(CLI::IsMember({"text", kFormatJson}));
        return command;
    }

    int run(const CLI::App& app) override {
        ProfileFile file = ProfileFile::SetupIni();
        const auto given = [](const CLI::Option* option) { return option->count() > 0; };
        if (!given(m_modeOption) && m_range.empty() && !given(m_pingCountOption) &&
            !given(m_timeoutOption) && !given(m_maxDownloadsOption) && !given(m_waitOption)) {
            PrintSection(file, m_format == kFormatJson);
            return 0;
        }
        for (const std::string& address : m_range)
            if (!IsIpv4Address(address)) return UsageError(app, "not an IPv4 address: " + address);

        // The stored values and the save of one change: one read-modify-write.
        ProfileEdit edit(file);
        BatchSettingForm::Input input = BatchSettingForm::load(file);
        if (given(m_modeOption))
            input.choice = m_mode == "range" ? BatchSettingForm::kSpecifiedRange
                                             : BatchSettingForm::kScanResult;
        if (!m_range.empty()) {
            input.start = OctetsOfAddress(m_range[0]);
            input.end = OctetsOfAddress(m_range[1]);
        }
        if (given(m_pingCountOption)) input.pingCount = m_pingCount;
        if (given(m_timeoutOption)) input.timeout = m_timeout;
        if (given(m_maxDownloadsOption)) input.maxDownloadNum = m_maxDownloads;
        if (given(m_waitOption)) input.downloadInterval = m_wait;

        const BatchSettingForm::Outcome outcome = BatchSettingForm::confirm(input, file);
        // The dialog ends confirmed after "IP address can not be empty." but writes nothing;
        // here that is a refusal like the others.
        if (const auto& message = outcome.refusal ? outcome.refusal : outcome.notSaved) {
            std::fprintf(stderr, "%s\n", message->c_str());
            return kExitUsage;
        }
        if (!outcome.written || !edit.commit()) {
            std::fprintf(stderr, "%s: %s could not be written\n", app.get_name().c_str(),
                         file.path().c_str());
            return 1;
        }
        PrintSection(file, m_format == kFormatJson);
        return 0;
    }

private:
    // Texts as typed: the dialog's checks see them exactly.
    std::string m_mode;
    std::vector<std::string> m_range;
    std::string m_pingCount;
    std::string m_timeout;
    std::string m_maxDownloads;
    std::string m_wait;
    std::string m_format = "text";
    CLI::Option* m_modeOption = nullptr;
    CLI::Option* m_pingCountOption = nullptr;
    CLI::Option* m_timeoutOption = nullptr;
    CLI::Option* m_maxDownloadsOption = nullptr;
    CLI::Option* m_waitOption = nullptr;
};

}  // namespace

std::unique_ptr<CliCommand> MakeBatchSettingsCommand() {
    return std::make_unique<BatchSettingsCommand>();
}
