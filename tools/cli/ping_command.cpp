// ping: the echo probe with its commentary on standard output (on standard error when the
// verdict is printed as JSON).

#include <cstdio>

#include "cli_command.h"
#include "output/cli_output.h"
#include "stderr_message_box_service.h"
#include "upgrade/ping_probe.h"

namespace {

constexpr int kDefaultPingCount = 3;

class PingCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        CLI::App* ping = app.add_subcommand(
            "ping", "ICMP echo probe with its commentary; exit 0 when reachable, 1 when not");
        ping->add_option("ADDR", m_target, "Device address or host name")->required();
        ping->add_option("--count", m_count, "Number of echo requests (default 3)")
            ->check(CLI::Range(0, 10000))
            ->type_name("N");
        ping->add_option("--format", m_format,
                         "text (default: the commentary) or json (the verdict; the commentary "
                         "then goes to standard error)")
            ->check(CLI::IsMember({"text", kFormatJson}));
        return ping;
    }

    int run(const CLI::App&) override {
        StderrMessageBoxService boxes;
        const bool json = m_format == kFormatJson;
        PingProbe probe("", boxes, json ? stderr : stdout);
        probe.keepOutput = 1;
        probe.Ping(m_target, m_count);
        std::fflush(stdout);
        if (json) {
            nlohmann::ordered_json verdict = nlohmann::ordered_json::object();
            verdict["address"] = m_target;
            verdict["count"] = m_count;
            verdict["received"] = probe.received();
            verdict["reachable"] = probe.IsReachable();
            WriteStandardOutput(JsonDocument(verdict));
        }
        return probe.IsReachable() ? 0 : 1;
    }

private:
    std::string m_target;
    int m_count = kDefaultPingCount;
    std::string m_format = "text";
};

}  // namespace

std::unique_ptr<CliCommand> MakePingCommand() {
    return std::make_unique<PingCommand>();
}
