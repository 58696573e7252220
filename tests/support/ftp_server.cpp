#include "support/ftp_server.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/test_paths.h"

namespace {

// Debian's interpreter, where python3-pyftpdlib installs; another python3 on PATH may lack it.
constexpr char kPython[] = "/usr/bin/python3";

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string script() {
    return std::string(testpaths::kSourceDir) + "/scripts/ftp-server.py";
}

}  // namespace

bool FtpServer::Supported(std::string* why) {
    if (!testnet::NetNamespace::Supported(why)) return false;
    const testnet::CommandResult r =
        testnet::RunCommand({kPython, "-c", "import pyftpdlib"}, std::chrono::seconds(10));
    if (r.exitCode != 0) {
        if (why) *why = "needs python3-pyftpdlib (scripts/install-deps.sh installs it)";
        return false;
    }
    return true;
}

FtpServer::FtpServer(const testnet::NetNamespace& ns, Options options)
    : m_options(std::move(options)) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvadesk-ftp-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    // The server runs as root: the folder must still be readable by whoever reads the log.
    ::chmod(m_dir.c_str(), 0755);
    m_root = m_dir / "root";
    std::filesystem::create_directory(m_root);
    const std::filesystem::path accounts = m_dir / "accounts";
    {
        // Kept off the command line: a test greps outputs for the passwords.
        std::ofstream out(accounts, std::ios::binary);
        for (const Account& account : m_options.accounts)
            out << account.user << '\t' << account.password << '\n';
    }
    ::chmod(accounts.c_str(), 0600);

    std::vector<std::string> argv = {kPython,
                                     script(),
                                     "--root",
                                     m_root.string(),
                                     "--accounts",
                                     accounts.string(),
                                     "--address",
                                     m_options.address,
                                     "--port",
                                     std::to_string(m_options.port),
                                     "--log",
                                     (m_dir / "log").string(),
                                     "--login-delay",
                                     std::to_string(m_options.loginDelaySeconds)};
    if (!m_options.sizeReplies.empty()) {
        const std::filesystem::path replies = m_dir / "size-replies";
        std::ofstream out(replies, std::ios::binary);
        for (const auto& [name, reply] : m_options.sizeReplies) out << name << '\t' << reply << '\n';
        argv.insert(argv.end(), {"--size-replies", replies.string()});
    }
    m_process = ns.spawn(argv);
    if (!m_process || !m_process->waitForLine("ready", m_options.readyTimeout)) {
        const std::string output = m_process ? m_process->output() : std::string();
        m_process.reset();
        const std::string why = readWhole(m_dir / "log");
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
        throw std::runtime_error("the FTP server on " + m_options.address + ":" +
                                 std::to_string(m_options.port) + " did not start: " + output +
                                 why);
    }
}

FtpServer::~FtpServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

void FtpServer::stop() {
    if (m_process) m_process->stop();
    m_process.reset();
}

void FtpServer::addFile(const std::string& relative, const std::string& bytes) const {
    const std::filesystem::path path = m_root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void FtpServer::addFolder(const std::string& relative) const {
    std::filesystem::create_directories(m_root / relative);
}

std::string FtpServer::log() const {
    return readWhole(m_dir / "log");
}
