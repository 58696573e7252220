#pragma once

#include <memory>
#include <string>

#include "inventory/fleet_store.h"
#include "inventory/sql_connection.h"

// How the two back ends are put together; for fleet_store.cpp and the PostgreSQL opener.

// The store's rules over a connection whose schema is up to date; null (error says why)
// when its statements do not prepare.
std::unique_ptr<FleetStore> MakeSqlFleetStore(std::string location, std::unique_ptr<SqlConnection> connection,
                                              bool readOnly, std::string site, std::string* error);

// Runs the schema's steps from version `from` up to this build's, on a connection inside
// the caller's transaction; rows written before sites existed take `site`.
bool RunSchemaSteps(SqlConnection& connection, int from, const std::string& site, std::string* error);

// Opens (and, unless readOnly, creates or updates the schema of) a PostgreSQL database.
FleetStore::Opened OpenPostgresFleetStore(const std::string& conninfo, bool readOnly, const std::string& site);
