// The shell completion of korvadesk-cli: the bash function run on command lines as bash
// would call it, every subcommand, option and --format value of the program's own --help
// offered by both the bash and the zsh completion, and both files installed where Debian's
// bash-completion and zsh look for them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/net_namespace.h"
#include "support/temp_dir.h"
#include "support/test_case_name.h"
#include "support/test_paths.h"

using testnet::CommandResult;
using testnet::RunCommand;

namespace fs = std::filesystem;

namespace {

constexpr char kBashCompletion[] = "/usr/share/bash-completion/bash_completion";

std::string SourceFile(const std::string& name) {
    return std::string(testpaths::kSourceDir) + "/data/completion/" + name;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::set<std::string> Set(const std::vector<std::string>& v) {
    return {v.begin(), v.end()};
}

// What the bash function gives for the command line `words` (its last word the one being
// completed), as bash calls it; program stands in words[0].
std::set<std::string> Complete(std::vector<std::string> words,
                               const std::string& program = "korvadesk-cli") {
    std::string array = "'" + program + "'";
    for (const std::string& w : words) array += " '" + w + "'";
    const std::string script = std::string("source ") + kBashCompletion + "\nsource '" +
                               SourceFile("korvadesk-cli.bash") +
                               "'\n"
                               "COMP_WORDS=(" +
                               array +
                               ")\n"
                               "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                               "COMP_LINE=\"${COMP_WORDS[*]}\"\nCOMP_POINT=${#COMP_LINE}\n"
                               "_korvadesk_cli korvadesk-cli \"${COMP_WORDS[COMP_CWORD]}\" "
                               "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    const CommandResult r = RunCommand({"bash", "--norc", "--noprofile", "-c", script});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> offered;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offered.insert(line);
    return offered;
}

// What the program's --help lists for a subcommand path.
struct Help {
    std::vector<std::string> subcommands;
    std::set<std::string> options;
    std::set<std::string> formats;  // the --format choices
};

Help HelpOf(const std::vector<std::string>& path) {
    std::vector<std::string> args = {testpaths::kCliBin};
    args.insert(args.end(), path.begin(), path.end());
    args.push_back("--help");
    const CommandResult r = RunCommand(args);
    Help help;
    std::string part;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line == "Options:" || line == "Subcommands:") {
            part = line;
            continue;
        }
        if (line.size() < 3 || line[0] != ' ' || line[2] == ' ') continue;
        const std::string first = line.substr(2, line.find(' ', 2) - 2);
        if (part == "Subcommands:") help.subcommands.push_back(first);
        if (part != "Options:") continue;
        std::istringstream names(first);
        for (std::string name; std::getline(names, name, ',');) help.options.insert(name);
        const std::size_t choices = line.find("--format TEXT:{");
        if (choices != std::string::npos) {
            const std::size_t open = line.find('{', choices) + 1;
            std::string list = line.substr(open, line.find('}', open) - open);
            std::replace(list.begin(), list.end(), ',', ' ');
            for (const std::string& choice : Words(list)) help.formats.insert(choice);
        }
    }
    EXPECT_FALSE(help.options.empty()) << r.out;
    return help;
}

// Every subcommand path: {}, {"scan"}, ..., {"product-type", "list"}, ...
std::vector<std::vector<std::string>> AllPaths() {
    std::vector<std::vector<std::string>> paths = {{}};
    for (const std::string& name : HelpOf({}).subcommands) {
        paths.push_back({name});
        for (const std::string& sub : HelpOf({name}).subcommands) paths.push_back({name, sub});
    }
    return paths;
}

std::string Joined(const std::vector<std::string>& path) {
    std::string out;
    for (const std::string& w : path) out += (out.empty() ? "" : " ") + w;
    return out.empty() ? "(none)" : out;
}

class CliBashCompletion : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kBashCompletion))
            GTEST_SKIP() << "bash-completion is not installed (" << kBashCompletion << ")";
    }
};

struct LineCase {
    const char* name;
    std::string line;  // the words so far, the last one being completed ("" for a new word)
    std::set<std::string> offered;
};

class CliBashCompletionLines : public CliBashCompletion,
                               public ::testing::WithParamInterface<LineCase> {};

TEST_P(CliBashCompletionLines, OffersWhatFitsThere) {
    std::vector<std::string> words = Words(GetParam().line);
    if (GetParam().line.empty() || GetParam().line.back() == ' ') words.push_back("");
    EXPECT_EQ(Complete(words), GetParam().offered) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CliBashCompletionLines,
    ::testing::Values(
        LineCase{"Subcommands",
                 "",
                 {"scan", "ping", "send-config", "upgrade", "product-type", "batch-settings",
                  "reset", "batch", "watch", "inventory", "history", "runs", "version", "database"}},
        LineCase{"SubcommandPrefix", "s", {"scan", "send-config"}},
        LineCase{"AfterTheSettingsOptions", "--config a.ini b", {"batch-settings", "batch"}},
        LineCase{"ProductTypeOwnSubcommands",
                 "--config-home product-type ",
                 {"list", "set", "delete", "check"}},
        LineCase{"ScanFormats",
                 "scan --unicast 10.0.0.0/24 --format ",
                 {"table", "csv", "json", "jsonl"}},
        LineCase{"ScanFormatAfterEquals", "scan --format=js", {"json", "jsonl"}},
        LineCase{"BatchFormats", "batch --format ", {"lines", "json", "jsonl"}},
        LineCase{"ListFormats", "product-type list --format ", {"table", "csv", "json"}},
        LineCase{"PingFormats", "ping 127.0.0.1 --format ", {"text", "json"}},
        LineCase{"WatchFormats", "watch --rounds 2 --format ", {"table", "jsonl", "json"}},
        LineCase{"VersionAfterItsInterface",
                 "version 127.0.0.1 --interface 127.0.0.1 --format ",
                 {"table", "json"}},
        LineCase{"NoRoundsToGuess", "watch --rounds ", {}},
        LineCase{"Modes", "batch-settings --mode ", {"scan-result", "range"}},
        LineCase{"NoValueToGuess", "scan --seconds ", {}},
        LineCase{"SoftwareVersionIsAValue", "product-type set X1 --version ", {}},
        LineCase{"ResetOptions",
                 "reset 127.0.0.1 --",
                 {"--verbose", "--format", "--no-record", "--site", "--help", "--version", "--config-home",
                  "--config", "--database", "--keep-days"}},
        LineCase{"DatabaseOwnSubcommands", "database ", {"init"}}),
    [](const auto& info) { return TestCaseName(info.param.name); });

TEST_F(CliBashCompletion, FilesForTheSettingsFileAndTheConfigurationFile) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("site.ini", "");
    ScopedWorkDir::writeFile("X1.tmp", "");
    EXPECT_EQ(Complete({"--config", "si"}), (std::set<std::string>{"site.ini"}));
    EXPECT_EQ(Complete({"watch", "--expect", "si"}), (std::set<std::string>{"site.ini"}));
    EXPECT_EQ(Complete({"send-config", "127.0.0.1", "X"}), (std::set<std::string>{"X1.tmp"}));
    // The address comes first: no file names there.
    EXPECT_EQ(Complete({"send-config", "X"}), std::set<std::string>{});
}

// The names come from the settings file the command line names, through the program.
TEST_F(CliBashCompletion, ProductTypeNamesOfTheNamedSettingsFile) {
    ScopedWorkDir dir;
    ScopedWorkDir::writeFile("other.ini", "[ProductType]\nCount=2\nkey0=AP200\nkey1=BR500\n");
    EXPECT_EQ(Complete({"--config", "other.ini", "product-type", "delete", ""}, testpaths::kCliBin),
              (std::set<std::string>{"AP200", "BR500"}));
    // check takes any number of them.
    EXPECT_EQ(Complete({"--config", "other.ini", "product-type", "check", "AP200", ""},
                       testpaths::kCliBin),
              (std::set<std::string>{"AP200", "BR500"}));
    EXPECT_EQ(Complete({"product-type", "delete", ""}, testpaths::kCliBin), std::set<std::string>{})
        << "./setup.ini holds none";
}

// Nothing the program knows is missing from the completion, nothing it offers is unknown.
TEST_F(CliBashCompletion, OffersEverySubcommandOptionAndFormatOfTheHelp) {
    const std::set<std::string> global = HelpOf({}).options;
    for (const std::vector<std::string>& path : AllPaths()) {
        const Help help = HelpOf(path);
        std::vector<std::string> words = path;
        if (!path.empty() && path.back() == "set") words.push_back("NAME");
        words.push_back("-");
        std::set<std::string> options = help.options;
        options.insert(global.begin(), global.end());
        EXPECT_EQ(Complete(words), options) << Joined(path);
        if (!help.subcommands.empty()) {
            words.back() = "";
            EXPECT_EQ(Complete(words), Set(help.subcommands)) << Joined(path);
        }
        if (!help.formats.empty()) {
            words.back() = "--format";
            words.push_back("");
            EXPECT_EQ(Complete(words), help.formats) << Joined(path);
        }
    }
}

// The zsh function names the same subcommands, options and --format choices.
TEST(CliZshCompletion, NamesEverySubcommandOptionAndFormatOfTheHelp) {
    const std::string zsh = ScopedWorkDir::readFile(SourceFile("_korvadesk-cli"));
    ASSERT_EQ(zsh.rfind("#compdef korvadesk-cli\n", 0), 0u);
    for (const std::vector<std::string>& path : AllPaths()) {
        const Help help = HelpOf(path);
        for (const std::string& sub : help.subcommands)
            EXPECT_TRUE(zsh.find("'" + sub + ":") != std::string::npos ||
                        zsh.find("(" + sub + "\\:") != std::string::npos ||
                        zsh.find(" " + sub + "\\:") != std::string::npos)
                << Joined(path) << ": " << sub;
        for (const std::string& option : help.options)
            EXPECT_TRUE(zsh.find(option + "[") != std::string::npos ||
                        zsh.find(option + "=[") != std::string::npos ||
                        zsh.find(option + "}'[") != std::string::npos ||
                        zsh.find(option + ",") != std::string::npos)
                << Joined(path) << ": " << option;
        if (!help.formats.empty()) {
            std::string choices;
            for (const std::string& f : HelpOf(path).formats) choices += f;
            bool found = false;
            for (std::size_t at = 0; (at = zsh.find(":format:(", at)) != std::string::npos; ++at) {
                const std::size_t open = at + 9;
                std::vector<std::string> listed =
                    Words(zsh.substr(open, zsh.find(')', open) - open));
                if (Set(listed) == help.formats) found = true;
            }
            EXPECT_TRUE(found) << Joined(path) << " --format " << choices;
        }
    }
    if (RunCommand({"sh", "-c", "command -v zsh"}).exitCode == 0) {
        const CommandResult syntax = RunCommand({"zsh", "-n", SourceFile("_korvadesk-cli")});
        EXPECT_EQ(syntax.exitCode, 0) << syntax.err;
    }
}

// An installation puts both files where Debian's bash-completion and zsh load them from.
TEST(CliCompletionInstall, BothFilesLandInDebiansPlaces) {
    const fs::path build = testpaths::kBinaryDir;
    if (ScopedWorkDir::readFile(build / "cmake_install.cmake").find("bash-completion") ==
        std::string::npos)
        GTEST_SKIP() << "this build installs nothing (a sanitizer or fuzzing build)";
    ScopedWorkDir dir;
    const fs::path prefix = dir.root() / "usr";
    const CommandResult r =
        RunCommand({"cmake", "--install", build.string(), "--prefix", prefix.string()},
                   std::chrono::seconds(60));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(ScopedWorkDir::readFile(prefix / "share/bash-completion/completions/korvadesk-cli"),
              ScopedWorkDir::readFile(SourceFile("korvadesk-cli.bash")));
    EXPECT_EQ(ScopedWorkDir::readFile(prefix / "share/zsh/vendor-completions/_korvadesk-cli"),
              ScopedWorkDir::readFile(SourceFile("_korvadesk-cli")));
    // Everything else of the install stays below the prefix too (the watcher's unit).
    EXPECT_TRUE(fs::exists(prefix / "lib/systemd/system/korvadesk-watch@.service"));
}

}  // namespace
