// product-type check and the --preflight of batch and upgrade: each product type's FTP
// server, account and file, checked as a device would use them, before devices are sent there.

#include "commands/product_type_check_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "app/profile_file.h"
#include "output/cli_output.h"
#include "output/table_writer.h"
#include "output/terminal_text.h"
#include "preflight/product_type_check.h"

namespace {

constexpr const char* kColumns[] = {"NAME", "SERVER", "VERDICT", "DETAIL"};

FtpCheckBounds BoundsOf(int timeoutSeconds) {
    FtpCheckBounds bounds;
    bounds.whole = std::chrono::seconds(timeoutSeconds);
    bounds.connect = std::min(bounds.connect, bounds.whole);
    return bounds;
}

std::vector<ProductTypeCheckResult> CheckAll(const ProductTypeTable& table,
                                             const std::vector<std::string>& names,
                                             FtpCheckBounds bounds) {
    // Read first, under one look at the file; then the servers, one after another.
    std::vector<ProductTypeCheckInput> inputs;
    for (const std::string& name : names) inputs.push_back(ReadProductTypeCheckInput(table, name));
    ProductTypeChecker checker(bounds);
    std::vector<ProductTypeCheckResult> results;
    for (const ProductTypeCheckInput& input : inputs) results.push_back(checker.check(input));
    return results;
}

std::string FormatTable(const std::vector<ProductTypeCheckResult>& results) {
    std::vector<std::vector<std::string>> cells{{std::begin(kColumns), std::end(kColumns)}};
    for (const ProductTypeCheckResult& result : results)
        cells.push_back({EscapeForTerminal(result.name), EscapeForTerminal(result.server),
                         std::string(PreflightVerdictName(result.verdict)),
                         EscapeForTerminal(result.detail)});
    return FormatAlignedTable(cells);
}

std::string FormatJson(const std::vector<ProductTypeCheckResult>& results) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ProductTypeCheckResult& result : results) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["name"] = result.name;
        object["server"] = result.server;
        object["verdict"] = std::string(PreflightVerdictName(result.verdict));
        if (result.size)
            object["size"] = *result.size;
        else
            object["size"] = nullptr;
        object["detail"] = result.detail;
        list.push_back(std::move(object));
    }
    // A hand-edited file need not be UTF-8: JsonDocument replaces what is not.
    return JsonDocument(list);
}

bool AllOk(const std::vector<ProductTypeCheckResult>& results) {
    return std::all_of(results.begin(), results.end(), [](const ProductTypeCheckResult& r) {
        return r.verdict == PreflightVerdict::Ok;
    });
}

}  // namespace

CLI::App* ProductTypeCheckSubcommand::add(CLI::App& productType) {
    m_command = productType.add_subcommand(
        "check",
        "Check each product type's FTP server, account and file as a device would use them: "
        "log in, look the file up (its size; a folder of that name does not count), quit. "
        "Every product type of the index, in index order, when no NAME is given. Verdicts ok, "
        "unreachable, login-refused, file-missing, not-configured; the password is never "
        "shown. Exit 0 when every check is ok, 1 otherwise, 64 on bad arguments");
    m_command->add_option("NAME", m_names, "Product types to check (default: the whole index)");
    m_command
        ->add_option("--format", m_format,
                     "table (default: NAME, SERVER, VERDICT, DETAIL) or json (an array of "
                     "{name, server, verdict, size, detail})")
        ->check(CLI::IsMember({"table", "json"}));
    m_command
        ->add_option("--timeout", m_timeoutSeconds,
                     "Bound of one product type's check in seconds (default 15); the connection "
                     "with the login has at most 5 of them")
        ->check(CLI::Range(1, 3600))
        ->type_name("SECONDS");
    return m_command;
}

int ProductTypeCheckSubcommand::run() {
    const ProductTypeTable table(ProfileFile::SetupIni());
    const std::vector<ProductTypeCheckResult> results =
        CheckAll(table, ProductTypesToCheck(table, m_names), BoundsOf(m_timeoutSeconds));
    const std::string out = m_format == "json" ? FormatJson(results) : FormatTable(results);
    WriteStandardOutput(out);
    return AllOk(results) ? 0 : 1;
}

int RunPreflight(const std::vector<std::string>& productTypes, const ProductTypeTable& table) {
    std::vector<ProductTypeCheckResult> failing;
    for (ProductTypeCheckResult& result : CheckAll(table, productTypes, FtpCheckBounds{}))
        if (result.verdict != PreflightVerdict::Ok) failing.push_back(std::move(result));
    if (failing.empty()) return 0;
    const std::string lines = FormatTable(failing);
    std::fprintf(stderr, "korvadesk-cli: pre-flight check failed, nothing was sent:\n%s",
                 lines.c_str());
    std::fflush(stderr);
    return kExitPreflightFailed;
}
