#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/net_namespace.h"

// A real FTP server (scripts/ftp-server.py on Debian's pyftpdlib) for the length of a test,
// inside a network namespace of the test's own, with accounts and a folder of files:
//
//   if (!FtpServer::Supported(&why)) GTEST_SKIP() << why;
//   NetNamespace ns("ftp");
//   FtpServer ftp(ns, {.accounts = {{"fw", "s3cret"}}});   // 127.0.0.1:21 inside ns
//   ftp.addFile("fw.bin", bytes);  ftp.addFolder("images");
//   ... a client inside ns logs in at ftp.address() ...
//   ftp.log();                     // logins and transfers ("RETR /.../fw.bin completed=1")
//
// The constructor returns once the server listens and throws std::runtime_error (with the
// server's output) when it does not start. The server is stopped by stop() or the
// destructor, and with its namespace however the test ends; its folder is removed.
class FtpServer {
public:
    struct Account {
        std::string user;
        std::string password;
    };
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 21;
        std::vector<Account> accounts;
        // A refused login is answered after this (real servers wait too).
        double loginDelaySeconds = 0.05;
        // SIZE of these files (relative to root) is answered with the given line as it is.
        std::vector<std::pair<std::string, std::string>> sizeReplies{};
        std::chrono::milliseconds readyTimeout{10000};
    };

    // True when the server can run here (root for namespaces, pyftpdlib); otherwise why not.
    static bool Supported(std::string* why = nullptr);

    FtpServer(const testnet::NetNamespace& ns, Options options);
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    const std::string& address() const { return m_options.address; }
    std::uint16_t port() const { return m_options.port; }
    // The folder every account sees as "/".
    const std::filesystem::path& root() const { return m_root; }
    // Puts a file (folders on its way made) or a folder under root().
    void addFile(const std::string& relative, const std::string& bytes) const;
    void addFolder(const std::string& relative) const;
    // What the server logged so far.
    std::string log() const;
    // Stops the server now (a server that has gone down); idempotent.
    void stop();

private:
    Options m_options;
    std::filesystem::path m_dir;
    std::filesystem::path m_root;
    std::unique_ptr<testnet::ChildProcess> m_process;
};
