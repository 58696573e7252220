#include "support/pg_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The newest installed server's programs (Debian keeps them out of PATH).
std::string ServerBinaries() {
    glob_t found{};
    std::string bin;
    if (::glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        bin = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    ::globfree(&found);
    if (!bin.empty() && ::access((bin + "/initdb").c_str(), X_OK) == 0) return bin;
    return {};
}

// A port that nobody listens on at address just now; the server's start tells if another
// took it meanwhile (then we try again).
int FreePort(const std::string& address) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    int port = 0;
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

struct Spawned {
    pid_t pid = -1;
};

// Starts a program as uid/gid (when dropping), output to log; it gets SIGQUIT when this
// process dies, so that no server outlives a test that crashed.
Spawned Spawn(const std::vector<std::string>& args, const std::string& log, bool drop, uid_t uid, gid_t gid,
              const std::string& home) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string homeVar = "HOME=" + home;
    std::vector<std::string> envs = {"PATH=/usr/bin:/bin", homeVar, "LC_ALL=C", "LANG=C"};
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0 && drop) (void)!::fchown(out, uid, gid);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(126);
        // After the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (::getppid() != parent) ::_exit(125);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (out >= 0) ::close(out);
    return {pid};
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool PgServer::MissingPrograms() {
    return ServerBinaries().empty();
}

std::unique_ptr<PgServer> PgServer::Start(const PgServerOptions& options, std::string* why) {
    std::unique_ptr<PgServer> server(new PgServer());
    if (!server->start(options, why)) return nullptr;
    return server;
}

bool PgServer::start(const PgServerOptions& options, std::string* why) {
    m_bin = ServerBinaries();
    if (m_bin.empty()) {
        *why = "PostgreSQL's server programs are not installed (/usr/lib/postgresql/*/bin)";
        return false;
    }
    m_address = options.address;
    m_dropUser = ::geteuid() == 0;
    if (m_dropUser) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            *why = "no user nobody to run the server as";
            return false;
        }
        m_uid = nobody->pw_uid;
        m_gid = nobody->pw_gid;
    } else {
        m_uid = ::geteuid();
        m_gid = ::getegid();
    }
    std::string pattern = (fs::temp_directory_path() / "korvadesk-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        *why = "mkdtemp failed";
        return false;
    }
    m_folder = pattern;
    m_data = m_folder + "/data";
    if (m_dropUser && ::chown(m_folder.c_str(), m_uid, m_gid) != 0) {
        *why = "cannot give " + m_folder + " to nobody";
        return false;
    }
    const std::string log = m_folder + "/server.log";
    Spawned init = Spawn({m_bin + "/initdb", "-D", m_data, "-U", "postgres", "-A", "trust", "--auth-host=scram-sha-256",
                          "-E", "UTF8", "--locale=C", "-N"},
                         log, m_dropUser, m_uid, m_gid, m_folder);
    if (init.pid < 0 || WaitExit(init.pid) != 0) {
        *why = "initdb failed: " + ReadAll(log);
        return false;
    }
    if (!options.hbaLines.empty()) {
        // Before initdb's own lines: the first line that fits a connection decides.
        const std::string hbaPath = m_data + "/pg_hba.conf";
        const std::string defaults = ReadAll(hbaPath);
        std::ofstream hba(hbaPath, std::ios::trunc);
        for (const auto& line : options.hbaLines) hba << line << "\n";
        hba << defaults;
    }
    std::vector<std::string> extra;
    if (!options.certificate.empty()) {
        const std::string cert = m_data + "/server.crt";
        const std::string key = m_data + "/server.key";
        fs::copy_file(options.certificate, cert, fs::copy_options::overwrite_existing);
        fs::copy_file(options.key, key, fs::copy_options::overwrite_existing);
        ::chmod(key.c_str(), 0600);
        if (m_dropUser) {
            (void)!::chown(cert.c_str(), m_uid, m_gid);
            (void)!::chown(key.c_str(), m_uid, m_gid);
        }
        extra = {"-c", "ssl=on", "-c", "ssl_cert_file=" + cert, "-c", "ssl_key_file=" + key};
    }
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = FreePort(m_address);
        if (m_port == 0) {
            *why = "no free port on " + m_address;
            return false;
        }
        std::vector<std::string> args = {m_bin + "/postgres", "-D", m_data, "-k", m_folder, "-h", m_address,
                                         "-p", std::to_string(m_port), "-c", "fsync=off", "-c",
                                         "synchronous_commit=off", "-c", "full_page_writes=off"};
        args.insert(args.end(), extra.begin(), extra.end());
        m_args = args;
        m_pid = Spawn(args, log, m_dropUser, m_uid, m_gid, m_folder).pid;
        const std::string ping = socketConninfo("postgres") + " connect_timeout=2";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool exited = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (PQping(ping.c_str()) == PQPING_OK) return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                exited = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!exited) {
            stop();
            break;
        }
        m_pid = -1;
        // Another took the port between our look and the server's bind: a new one.
        if (ReadAll(log).find("could not bind") == std::string::npos) break;
    }
    *why = "the server did not start: " + ReadAll(log);
    return false;
}

void PgServer::stop() {
    if (m_pid <= 0) return;
    // Fast shutdown; immediate when that takes too long.
    ::kill(m_pid, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGQUIT);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

bool PgServer::pause() {
    if (m_pid <= 0) return false;
    stop();
    return true;
}

bool PgServer::resume() {
    if (m_pid > 0 || m_args.empty()) return false;
    m_pid = Spawn(m_args, m_folder + "/server.log", m_dropUser, m_uid, m_gid, m_folder).pid;
    const std::string ping = socketConninfo("postgres") + " connect_timeout=2";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (PQping(ping.c_str()) == PQPING_OK) return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

PgServer::~PgServer() {
    stop();
    std::error_code ignored;
    if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
}

std::string PgServer::socketConninfo(const std::string& database, const std::string& user) const {
    return "host=" + m_folder + " port=" + std::to_string(m_port) + " dbname=" + database + " user=" + user;
}

std::string PgServer::uri(const std::string& database, const std::string& user, const std::string& query) const {
    return "postgresql://" + user + "@" + m_address + ":" + std::to_string(m_port) + "/" + database +
           (query.empty() ? "" : "?" + query);
}

bool PgServer::exec(const std::string& sql, const std::string& database, std::string* error) const {
    PGconn* conn = PQconnectdb(socketConninfo(database).c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PGresult* result = PQexec(conn, sql.c_str());
        const ExecStatusType status = PQresultStatus(result);
        ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok && error) *error = PQresultErrorMessage(result);
        PQclear(result);
    } else if (error) {
        *error = PQerrorMessage(conn);
    }
    PQfinish(conn);
    return ok;
}

std::string PgServer::query(const std::string& sql, const std::string& database) const {
    PGconn* conn = PQconnectdb(socketConninfo(database).c_str());
    std::string value;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = PQexec(conn, sql.c_str());
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && PQnfields(result) > 0)
            value = PQgetvalue(result, 0, 0);
        PQclear(result);
    }
    PQfinish(conn);
    return value;
}

std::string PgServer::createDatabase(const std::string& owner) {
    const std::string name = "fleet_" + std::to_string(++m_databases);
    exec("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + owner +
         "') THEN CREATE ROLE " + owner + " LOGIN; END IF; END $$");
    exec("CREATE DATABASE " + name + " OWNER " + owner);
    return name;
}
