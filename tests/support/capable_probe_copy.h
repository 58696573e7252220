#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A copy of korvadesk-probe holding cap_net_raw+ep, as the package installs it, in a fresh
// directory that any user may enter; with withCli, korvadesk-cli beside it, so that the CLI
// finds this copy as its helper. Removed again at the end.
class CapableProbeCopy {
public:
    explicit CapableProbeCopy(bool withCli = false);
    ~CapableProbeCopy();
    CapableProbeCopy(const CapableProbeCopy&) = delete;
    CapableProbeCopy& operator=(const CapableProbeCopy&) = delete;

    // Empty when the copy works for an unprivileged user; otherwise why not, for a skip.
    const std::string& whyNot() const { return m_whyNot; }
    std::string probe() const { return (m_dir / "korvadesk-probe").string(); }
    std::string cli() const { return (m_dir / "korvadesk-cli").string(); }

private:
    std::filesystem::path m_dir;
    std::string m_whyNot;
};

// argv run as the unprivileged user 65534 (setpriv), keeping what a file capability gives.
std::vector<std::string> AsNobody(const std::vector<std::string>& argv);
