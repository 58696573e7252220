// product-type: the product type table from the command line (list, set, delete), with the
// dialogs' limits, refusals and messages. The password never comes from an argument.

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/address.h"
#include "app/profile_edit.h"
#include "app/profile_file.h"
#include "cli_command.h"
#include "output/cli_output.h"
#include "output/table_writer.h"
#include "inventory/device_csv.h"
#include "commands/product_type_check_command.h"
#include "output/terminal_text.h"
#include "upgrade/product_type_input.h"
#include "upgrade/product_type_table.h"

namespace {

// One row of the list: what the Software Version Setting dialog shows, without the password.
struct Row {
    std::string name;
    std::string SwVer;
    std::string ServerIP;
    std::string UserName;
    std::string FileName;
};

constexpr const char* kColumns[] = {"name", "SwVer", "ServerIP", "UserName", "FileName"};
// The same columns as JSON keys.
constexpr const char* kJsonKeys[] = {"name", "sw_version", "server_ip", "user_name", "file_name"};
static_assert(std::size(kJsonKeys) == std::size(kColumns));

std::vector<Row> ReadRows(const ProfileFile& file) {
    // The index and the sections of one save; a reader takes no lock.
    const ProfileFile view = file.snapshot();
    std::vector<Row> rows;
    for (const std::string& name : ProductTypeTable(view).readIndex()) {
        const ProfileSection section = view.readSection(name);
        rows.push_back({name, section.readString("SwVer", kMissingValue, kProductTypeRoom),
                        section.readString("ServerIP", kMissingValue, kProductTypeRoom),
                        section.readString("UserName", kMissingValue, kProductTypeRoom),
                        section.readString("FileName", kMissingValue, kUpgradeConfigRoom)});
    }
    return rows;
}

std::vector<std::string> Fields(const Row& row) {
    return {row.name, row.SwVer, row.ServerIP, row.UserName, row.FileName};
}

std::string FormatTable(const std::vector<Row>& rows) {
    std::vector<std::vector<std::string>> cells{{std::begin(kColumns), std::end(kColumns)}};
    for (const Row& row : rows) {
        cells.emplace_back();
        for (const std::string& field : Fields(row))
            cells.back().push_back(EscapeForTerminal(field));
    }
    return FormatAlignedTable(cells);
}

std::string FormatCsv(const std::vector<Row>& rows, bool forTerminal) {
    std::string out;
    for (std::size_t c = 0; c < std::size(kColumns); ++c)
        out += std::string(c ? "," : "") + kColumns[c];
    out += "\r\n";
    for (const Row& row : rows) {
        const std::vector<std::string> fields = Fields(row);
        for (std::size_t c = 0; c < fields.size(); ++c)
            out += std::string(c ? "," : "") +
                   CsvField(forTerminal ? EscapeForTerminal(fields[c]) : fields[c]);
        out += "\r\n";
    }
    return out;
}

nlohmann::ordered_json RowJson(const Row& row) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    const std::vector<std::string> fields = Fields(row);
    for (std::size_t c = 0; c < fields.size(); ++c) object[kJsonKeys[c]] = fields[c];
    return object;
}

// A hand-edited file need not be UTF-8: JsonDocument replaces what is not.
std::string FormatJson(const std::vector<Row>& rows) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Row& row : rows) list.push_back(RowJson(row));
    return JsonDocument(list);
}

// What set wrote, as list shows it.
void PrintWritten(const ProfileFile& file, const std::string& name) {
    for (const Row& row : ReadRows(file))
        if (SameProductTypeName(row.name, name)) {
            WriteStandardOutput(JsonDocument(RowJson(row)));
            return;
        }
}

// What delete left: the product types still in the index.
void PrintDeleted(const ProfileFile& file, const std::string& name) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    result["name"] = name;
    result["remaining"] = ProductTypeTable(file).readIndex();
    WriteStandardOutput(JsonDocument(result));
}

std::string StripLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

termios g_terminalBeforePrompt{};

// An interrupt at the prompt would otherwise leave the operator's terminal without echo.
void RestoreTerminalAndEnd(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_terminalBeforePrompt);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// The answer up to its LF, read with read(2) itself rather than through stdin's buffer: a
// thread sanitizer build delivers a signal that comes during a read it sees at once, but
// holds one that comes inside the C library's own read until a later call, by which time
// the previous handlers may be back and the interrupt lost.
std::string ReadAnswerLine() {
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return line;
        line += c;
    }
}

// Asked on the terminal with echo off; restored before returning, also when a signal ends
// the program at the prompt. Echo goes off before the prompt shows: an answer typed as soon
// as it appears is never echoed nor dropped.
std::string AskPassword() {
    constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous[std::size(kEndingSignals)]{};
    const bool haveTerminal = ::tcgetattr(STDIN_FILENO, &g_terminalBeforePrompt) == 0;
    if (haveTerminal) {
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndEnd;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &restore, &previous[i]);
        termios quiet = g_terminalBeforePrompt;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    const std::string line = ReadAnswerLine();
    if (haveTerminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_terminalBeforePrompt);
        for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
            ::sigaction(kEndingSignals[i], &previous[i], nullptr);
    }
    std::fputs("\n", stderr);
    return StripLineEnd(line);
}

int Refuse(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return kExitUsage;
}

class ProductTypeCommand final : public CliCommand {
public:
    CLI::App* add(CLI::App& app) override {
        m_command = app.add_subcommand(
            "product-type",
            "List, set or delete the product types of the settings file (./setup.ini unless "
            "--config-home or --config), as the Product Type Setting dialog does");
        m_command->require_subcommand(1);

        m_list = m_command->add_subcommand(
            "list", "Print the product types in index order (never the password)");
        m_list->add_option("--format", m_format, "table (default), csv or json")
            ->check(CLI::IsMember({"table", "csv", kFormatJson}));

        m_set = m_command->add_subcommand(
            "set",
            "Write the product type's section and add it to the index, with the Software Version "
            "Setting dialog's limits; a refusal prints its message and exits 64. The password "
            "is read from standard input with --password-stdin, asked for without echo on a "
            "terminal, and empty otherwise");
        m_set
            ->add_option("NAME", m_name,
                         "Product type, as devices report it (at most 31 "
                         "characters)")
            ->required();
        m_set->add_option("--version", m_version, "Software version (at most 32 characters)")
            ->required()
            ->type_name("TEXT");
        m_set->add_option("--server", m_server, "FTP server IPv4 address")
            ->required()
            ->type_name("ADDR");
        m_set->add_option("--user", m_user, "FTP account name (at most 32 characters)")
            ->required()
            ->type_name("TEXT");
        m_set
            ->add_option("--file", m_file,
                         "Firmware file name on the FTP server (at most 64 "
                         "characters)")
            ->required()
            ->type_name("TEXT");
        m_set->add_flag("--password-stdin", m_passwordStdin,
                        "Read the FTP password from the first line of standard input");
        m_set
            ->add_option("--format", m_resultFormat,
                         "text (default: nothing on standard output) or json (the product type "
                         "as written, as list shows it)")
            ->check(CLI::IsMember({"text", kFormatJson}));

        m_delete = m_command->add_subcommand(
            "delete", "Remove the product type's section and renumber the index");
        m_delete->add_option("NAME", m_name, "Product type")->required();
        m_delete
            ->add_option("--format", m_resultFormat,
                         "text (default: nothing on standard output) or json (the name and the "
                         "product types left in the index)")
            ->check(CLI::IsMember({"text", kFormatJson}));
        m_check.add(*m_command);
        return m_command;
    }

    int run(const CLI::App& app) override {
        if (m_check.chosen()) return m_check.run();
        ProfileFile file = ProfileFile::SetupIni();
        if (*m_list) return list(file);
        if (*m_set) return set(app, file);
        return remove(app, file);
    }

private:
    int list(const ProfileFile& file) {
        const std::vector<Row> rows = ReadRows(file);
        std::string out;
        if (m_format == "csv")
            out = FormatCsv(rows, ::isatty(STDOUT_FILENO) == 1);
        else if (m_format == kFormatJson)
            out = FormatJson(rows);
        else
            out = FormatTable(rows);
        WriteStandardOutput(out);
        return 0;
    }

    int set(const CLI::App& app, ProfileFile& file) {
        if (const auto refusal = ProductTypeNameRefusal(m_name)) return Refuse(*refusal);
        if (!IsIpv4Address(m_server)) return UsageError(app, "not an IPv4 address: " + m_server);
        const std::pair<const char*, const std::string*> values[] = {
            {"Software Version", &m_version},
            {"User name", &m_user},
            {"Upgrade File Name", &m_file}};
        const std::size_t limits[] = {kMaxSwVerLength, kMaxUserNameLength, kMaxFileNameLength};
        for (std::size_t i = 0; i < std::size(values); ++i)
            if (const auto refusal =
                    ProductTypeValueRefusal(values[i].first, *values[i].second, limits[i]))
                return Refuse(*refusal);

        std::string password;
        if (m_passwordStdin) {
            std::getline(std::cin, password);
            password = StripLineEnd(password);
        } else if (::isatty(STDIN_FILENO) == 1) {
            password = AskPassword();
        }
        if (const auto refusal = ProductTypeValueRefusal("Password", password, kMaxPassWordLength))
            return Refuse(*refusal);

        // The four numbers of the address, as the dialog's address field gives them.
        const Octets server = AddressToOctets(m_server).value_or(Octets{});
        // The entry and its index name as one save, or nothing at all.
        ProfileEdit edit(file);
        ProductTypeTable table(file);
        std::string noKey;
        bool ok = table.writeEntry(m_name, m_version,
                                   OctetsToAddress(server[0], server[1], server[2], server[3]),
                                   m_user, password, m_file, &noKey);
        if (!ok && !noKey.empty()) {
            std::fprintf(stderr, "%s: the password cannot be stored: %s; nothing was written\n",
                         app.get_name().c_str(), noKey.c_str());
            return 1;
        }
        std::vector<std::string> names = table.readIndex();
        PutIndexName(names, m_name);
        ok = ok && table.writeIndex(names) && edit.commit();
        if (!ok) {
            std::fprintf(stderr, "%s: %s could not be written completely\n", app.get_name().c_str(),
                         file.path().c_str());
            return 1;
        }
        if (m_resultFormat == kFormatJson) PrintWritten(file, m_name);
        return 0;
    }

    int remove(const CLI::App& app, ProfileFile& file) {
        // The section and the renumbered index as one save.
        ProfileEdit edit(file);
        ProductTypeTable table(file);
        std::vector<std::string> names = table.readIndex();
        std::vector<std::string> kept;
        // Every index name that names the section goes with it.
        for (const std::string& name : names)
            if (!SameProductTypeName(name, m_name)) kept.push_back(name);
        const bool inIndex = kept.size() != names.size();
        if (!inIndex && !file.readSection(m_name).value("P_Type")) {
            std::fprintf(stderr, "%s: no product type %s\n", app.get_name().c_str(),
                         EscapeForTerminal(m_name).c_str());
            return 1;
        }
        bool ok = table.deleteEntry(m_name);
        if (inIndex) ok = table.writeIndex(kept) && ok;
        ok = ok && edit.commit();
        if (!ok) {
            std::fprintf(stderr, "%s: %s could not be written\n", app.get_name().c_str(),
                         file.path().c_str());
            return 1;
        }
        if (m_resultFormat == kFormatJson) PrintDeleted(file, m_name);
        return 0;
    }

    CLI::App* m_command = nullptr;
    CLI::App* m_list = nullptr;
    CLI::App* m_set = nullptr;
    CLI::App* m_delete = nullptr;
    std::string m_format = "table";
    std::string m_resultFormat = "text";
    std::string m_name;
    std::string m_version;
    std::string m_server;
    std::string m_user;
    std::string m_file;
    bool m_passwordStdin = false;
    ProductTypeCheckSubcommand m_check;
};

}  // namespace

std::unique_ptr<CliCommand> MakeProductTypeCommand() {
    return std::make_unique<ProductTypeCommand>();
}
