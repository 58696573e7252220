// The FTP check of the product types against a real server (scripts/ftp-server.py) in a
// network namespace of its own, removed however the run ends (needs root):
//   50 product types on one server, through korvadesk-cli product-type check (the whole
//     index, process start included) and in this process (target: <= 2 s);
//   50 product types on a server that never answers (a silent address): the connection
//     bound once, not once per product type (target: <= 5 s plus a little);
//   1,000 checks one after another in this process: peak RSS after 100 and after 1,000
//     (target: flat).
//   build-bench/bench/product_type_check_bench [--types N (50)] [--checks N (1000)]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/ftp_server.h"
#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "preflight/product_type_check.h"
#include "upgrade/product_type_table.h"

namespace {

using Clock = std::chrono::steady_clock;
using testnet::NetNamespace;

struct Options {
    int types = 50;
    int checks = 1000;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--types") == 0) o.types = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--checks") == 0) o.checks = std::atoi(argv[i + 1]);
    }
    return o;
}

// Resident set size now, in KiB.
long RssKib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::vector<ProductTypeCheckInput> Write(ProductTypeTable& table, int count,
                                         const std::string& server, const std::string& prefix) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = prefix + std::to_string(i);
        table.writeEntry(name, "2.0.0", server, "fw", "Pw-bench",
                         "fw-" + std::to_string(i % 5) + ".bin");
        names.push_back(name);
    }
    table.writeIndex(names);
    std::vector<ProductTypeCheckInput> inputs;
    for (const std::string& name : names) inputs.push_back(ReadProductTypeCheckInput(table, name));
    return inputs;
}

int Bench(const Options& o) {
    ScopedWorkDir dir;
    std::filesystem::create_directories(dir.stateDir());
    NetNamespace ns("ptcb");
    // A silent address: frames to it leave on a link whose far end drops them.
    ns.addVeth("sv0", "sv1");
    ns.addAddress("sv0", "10.97.0.1/24");
    ns.addNeighbour("sv0", "10.97.0.9", "02:00:00:00:00:09");
    NetNamespace::Entered inside = ns.enter();
    FtpServer ftp(ns, {.address = "127.0.0.1", .accounts = {{"fw", "Pw-bench"}}});
    for (int i = 0; i < 5; ++i)
        ftp.addFile("fw-" + std::to_string(i) + ".bin", std::string(100000, 'f'));

    ProductTypeTable table(ProfileFile::SetupIni());
    const std::vector<ProductTypeCheckInput> inputs = Write(table, o.types, "127.0.0.1", "T");

    // The CLI over the whole index.
    auto started = Clock::now();
    const testnet::CommandResult cli = testnet::RunCommand(
        {testpaths::kCliBin, "product-type", "check"}, std::chrono::seconds(60));
    const double cliSeconds = Seconds(Clock::now() - started);
    int okLines = 0;
    for (std::size_t at = cli.out.find("  ok  "); at != std::string::npos;
         at = cli.out.find("  ok  ", at + 1))
        ++okLines;
    std::printf("product-type check, %d product types, one server: %.3f s (exit %d, %d ok)\n",
                o.types, cliSeconds, cli.exitCode, okLines);

    started = Clock::now();
    ProductTypeChecker checker;
    int ok = 0;
    for (const ProductTypeCheckInput& input : inputs)
        ok += checker.check(input).verdict == PreflightVerdict::Ok;
    std::printf("in process, %d product types: %.3f s (%d ok), %.1f ms each\n", o.types,
                Seconds(Clock::now() - started), ok,
                1000 * Seconds(Clock::now() - started) / o.types);

    const std::vector<ProductTypeCheckInput> silent = Write(table, o.types, "10.97.0.9", "S");
    started = Clock::now();
    ProductTypeChecker silentChecker;
    int unreachable = 0;
    for (const ProductTypeCheckInput& input : silent)
        unreachable += silentChecker.check(input).verdict == PreflightVerdict::Unreachable;
    std::printf("in process, %d product types on a silent server: %.3f s (%d unreachable)\n",
                o.types, Seconds(Clock::now() - started), unreachable);

    // Fresh checkers: every check connects and logs in anew.
    long at100 = 0;
    started = Clock::now();
    for (int i = 1; i <= o.checks; ++i) {
        ProductTypeChecker one;
        one.check(inputs[std::size_t(i) % inputs.size()]);
        if (i == 100) at100 = RssKib();
    }
    std::printf("%d checks: %.3f s; RSS after 100: %ld KiB, after %d: %ld KiB\n", o.checks,
                Seconds(Clock::now() - started), at100, o.checks, RssKib());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    std::string why;
    if (!FtpServer::Supported(&why)) {
        std::fprintf(stderr, "product_type_check_bench: %s\n", why.c_str());
        return 77;
    }
    return testnet::RunWithCleanup([&] { return Bench(o); });
}
