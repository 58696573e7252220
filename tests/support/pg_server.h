#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// A PostgreSQL server of the test's own: initdb in a temporary folder, the server with its
// Unix socket in that folder and listening on one loopback address, as the user "nobody"
// when the test runs as root (the server refuses root). It stops when the object goes, and
// when the test process dies however it dies (the server gets SIGQUIT as its parent goes).
struct PgServerOptions {
    std::string address = "127.0.0.1";  // give each test file its own
    // TLS: the server's certificate and key (PEM), copied into the server's folder.
    std::string certificate;
    std::string key;
    // pg_hba.conf lines before the default ones (trust on the socket for every role, SCRAM
    // passwords over TCP). A client on loopback connects from 127.0.0.1 whatever address
    // it connects to.
    std::vector<std::string> hbaLines;
};

class PgServer {
public:
    // Null, with the reason in why, when PostgreSQL's programs are missing or it does not
    // start. MissingPrograms() tells the first case (for a skip).
    static std::unique_ptr<PgServer> Start(const PgServerOptions& options, std::string* why);
    static bool MissingPrograms();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    const std::string& folder() const { return m_folder; }
    const std::string& address() const { return m_address; }
    int port() const { return m_port; }
    // The server's main process (-1 while it is stopped).
    pid_t pid() const { return m_pid; }

    // Over the Unix socket (trust), for a role and a database.
    std::string socketConninfo(const std::string& database, const std::string& user = "postgres") const;
    // postgresql://USER@ADDRESS:PORT/DATABASE, extra words after '?'.
    std::string uri(const std::string& database, const std::string& user, const std::string& query = "") const;
    // Fixed statements as the superuser over the socket; false with the server's reason.
    bool exec(const std::string& sql, const std::string& database = "postgres", std::string* error = nullptr) const;
    // The first value of a query's first row, as text ("" when there is none or it fails).
    std::string query(const std::string& sql, const std::string& database = "postgres") const;
    // A database of its own for one case, owned by owner (a role made here, with LOGIN).
    std::string createDatabase(const std::string& owner);
    // A case of the test that writes files the server must read (a certificate) can give
    // them to its user: the server's uid and gid.
    uid_t uid() const { return m_uid; }
    // The server stopped (its clients see it gone) and started again on the same folder,
    // address and port; false when it does not come back.
    bool pause();
    bool resume();
    gid_t gid() const { return m_gid; }

private:
    PgServer() = default;
    bool start(const PgServerOptions& options, std::string* why);
    void stop();

    std::string m_bin;
    std::string m_folder;
    std::string m_data;
    std::string m_address;
    int m_port = 0;
    pid_t m_pid = -1;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_dropUser = false;
    int m_databases = 0;
    std::vector<std::string> m_args;  // the server's command line, for resume()
};
