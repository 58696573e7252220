#include "support/capable_probe_copy.h"

#include <stdlib.h>

#include "support/net_namespace.h"
#include "support/test_paths.h"

namespace fs = std::filesystem;

std::vector<std::string> AsNobody(const std::vector<std::string>& argv) {
    // By its full name: the caller's PATH may be anything.
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                    "--clear-groups"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

CapableProbeCopy::CapableProbeCopy(bool withCli) {
    // Not under TMPDIR: that may be a folder only its owner may enter.
    std::string pattern = "/tmp/korvadesk-probe-copy-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        m_whyNot = "no temporary directory in /tmp";
        return;
    }
    m_dir = pattern;
    std::error_code failed;
    fs::permissions(m_dir, fs::perms(0755), failed);
    fs::copy_file(testpaths::kProbeBin, probe(), failed);
    if (!failed && withCli) fs::copy_file(testpaths::kCliBin, cli(), failed);
    if (failed) {
        m_whyNot = "cannot copy the programs into " + m_dir.string() + ": " + failed.message();
        return;
    }
    const auto setcap = testnet::RunCommand({"setcap", "cap_net_raw+ep", probe()});
    if (setcap.exitCode != 0) {
        m_whyNot = "setcap does not work on " + m_dir.string() + " (exit " +
                   std::to_string(setcap.exitCode) + ": " + setcap.err + ")";
        return;
    }
    // A nosuid mount keeps the capability on the file but never grants it.
    testnet::NetNamespace ns("capcopy");
    const auto trial = ns.run(AsNobody({probe(), "echo", "127.0.0.1", "1"}));
    if (trial.exitCode != 0 || trial.out.rfind("open ", 0) != 0)
        m_whyNot = "the file capability on " + probe() + " is not granted here (exit " +
                   std::to_string(trial.exitCode) + ": " + trial.err + ")";
}

CapableProbeCopy::~CapableProbeCopy() {
    std::error_code ignored;
    if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
}
