#include "support/store_backend.h"

#include <memory>
#include <system_error>

std::string StoreBackendName(const ::testing::TestParamInfo<StoreBackend>& info) {
    return info.param == StoreBackend::Sqlite ? "sqlite" : "postgresql";
}

PgServer* SharedPgServer(const std::string& address, std::string* why) {
    static std::unique_ptr<PgServer> server;
    static std::string failure;
    if (!server && failure.empty()) {
        PgServerOptions options;
        options.address = address;
        server = PgServer::Start(options, &failure);
        if (!server && failure.empty()) failure = "the server did not start";
    }
    if (!server) *why = failure;
    return server.get();
}

StoreLocation::StoreLocation(StoreBackend backend, std::filesystem::path folder, std::string address)
    : m_backend(backend), m_folder(std::move(folder)), m_address(std::move(address)) {}

bool StoreLocation::ready(std::string* why) {
    if (m_backend == StoreBackend::Sqlite) {
        m_location = (m_folder / "fleet.db").string();
        return true;
    }
    m_server = SharedPgServer(m_address, why);
    if (!m_server) return false;
    fresh();
    return true;
}

void StoreLocation::fresh() {
    if (m_backend == StoreBackend::Sqlite) {
        std::error_code ignored;
        std::filesystem::remove(m_location, ignored);
        return;
    }
    m_location = m_server->socketConninfo(m_server->createDatabase("fleet_owner"), "fleet_owner");
}
