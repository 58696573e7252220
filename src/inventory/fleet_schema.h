#pragma once

#include <string>

#include "inventory/sql_connection.h"

// The store's schema, one step per version: step i takes a database from version i to
// i + 1. A fresh database runs every step, so each step is exercised on every new one.
// Written once for both back ends in the markers of sql_dialect.h; where a step must do
// something differently on one of them it says so in `sqlite` or `postgres`, run after
// `sql`.
struct FleetSchemaStep {
    const char* sql;
    const char* sqlite = "";
    const char* postgres = "";
    // Rows written before sites were kept take the site of the program that updates the
    // database (?1): the one host that wrote them.
    bool adoptsSite = false;
};

inline constexpr FleetSchemaStep kFleetSchemaSteps[] = {
    // 0 -> 1: the first schema. Last seen and up time lived on the device row.
    {R"sql(
CREATE TABLE devices (
    id {id},
    key {text} NOT NULL UNIQUE{nocase},
    first_seen {int} NOT NULL,
    last_seen {int} NOT NULL,
    address {text} NOT NULL DEFAULT '',
    model {text} NOT NULL DEFAULT '',
    elem8_address {text} NOT NULL DEFAULT '',
    mac_address {text} NOT NULL DEFAULT '',
    description {text} NOT NULL DEFAULT '',
    hw_version {text} NOT NULL DEFAULT '',
    serial_number {text} NOT NULL DEFAULT '',
    product_type {text} NOT NULL DEFAULT '',
    sw_version {text} NOT NULL DEFAULT '',
    elem7_number {text} NOT NULL DEFAULT '',
    elem9_address {text} NOT NULL DEFAULT '',
    network_mode {text} NOT NULL DEFAULT '',
    elem11_text {text} NOT NULL DEFAULT '',
    elem13_number {text} NOT NULL DEFAULT '',
    elem14_number {text} NOT NULL DEFAULT '',
    elem15_pair {text} NOT NULL DEFAULT '',
    up_time {text} NOT NULL DEFAULT '',
    state {text} NOT NULL DEFAULT 'new',
    offline_since {int} NOT NULL DEFAULT 0
);
CREATE TABLE changes (
    id {id},
    time {int} NOT NULL,
    device {int} NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
    field {text} NOT NULL,
    old {text} NOT NULL,
    new {text} NOT NULL
);
CREATE INDEX changes_by_device ON changes(device, time);
CREATE TABLE runs (
    id {id},
    kind {text} NOT NULL,
    start {int} NOT NULL,
    "end" {int} NOT NULL DEFAULT 0,
    "user" {text} NOT NULL DEFAULT '',
    host {text} NOT NULL DEFAULT '',
    scan_settings {text} NOT NULL DEFAULT '',
    batch_settings {text} NOT NULL DEFAULT '',
    product_type {text} NOT NULL DEFAULT '',
    sw_version {text} NOT NULL DEFAULT '',
    ftp_server {text} NOT NULL DEFAULT '',
    ftp_file {text} NOT NULL DEFAULT '',
    incomplete {int} NOT NULL DEFAULT 0
);
CREATE TABLE run_targets (
    id {id},
    run {int} NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    address {text} NOT NULL DEFAULT '',
    key {text} NOT NULL DEFAULT ''{nocase},
    line {text} NOT NULL DEFAULT '',
    status {text} NOT NULL DEFAULT '',
    verdict {text} NOT NULL DEFAULT '',
    version_before {text} NOT NULL DEFAULT '',
    version_after {text} NOT NULL DEFAULT '',
    seconds {real} NOT NULL DEFAULT 0
);
CREATE INDEX run_targets_by_run ON run_targets(run);
)sql"},
    // 1 -> 2: presence as runs of sightings. The last sighting and its up time move to the
    // device's latest span, so that a round in which nothing changed rewrites a narrow row
    // per device instead of the wide device row; replies without a MAC are marked.
    {R"sql(
CREATE TABLE presence (
    id {id},
    device {int} NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
    from_time {int} NOT NULL,
    to_time {int} NOT NULL,
    up_time {text} NOT NULL DEFAULT '',
    open {int} NOT NULL DEFAULT 0
);
INSERT INTO presence(device, from_time, to_time, up_time, open)
    SELECT id, last_seen, last_seen, up_time, 0 FROM devices;
ALTER TABLE devices ADD COLUMN keyed_by_address {int} NOT NULL DEFAULT 0;
ALTER TABLE devices ADD COLUMN last_span {int};
UPDATE devices SET keyed_by_address = CASE WHEN mac_address = '' THEN 1 ELSE 0 END,
                   last_span = (SELECT p.id FROM presence p WHERE p.device = devices.id);
ALTER TABLE devices DROP COLUMN last_seen;
ALTER TABLE devices DROP COLUMN up_time;
CREATE INDEX presence_by_device ON presence(device, from_time);
CREATE INDEX presence_by_end ON presence(to_time);
CREATE INDEX devices_by_address ON devices(address);
CREATE INDEX devices_by_product_type ON devices(product_type);
CREATE INDEX changes_by_time ON changes(time);
CREATE INDEX runs_by_start ON runs(start);
CREATE INDEX run_targets_by_key ON run_targets(key);
)sql"},
    // 2 -> 3: every round moves each present device's span end, and an index on it made
    // that a second B-tree write per device; only the weekly pruning read it.
    {R"sql(
DROP INDEX IF EXISTS presence_by_end;
)sql"},
    // 3 -> 4: sites. Every row carries the site that wrote it (the watchers of many sites
    // share one database), a MAC is unique per site, and each site's row counts its
    // writes so that a writer sees whether another wrote since its last look.
    {R"sql(
CREATE TABLE sites (
    name {text} PRIMARY KEY,
    version {int} NOT NULL DEFAULT 0
);
ALTER TABLE presence ADD COLUMN site {text} NOT NULL DEFAULT '';
ALTER TABLE changes ADD COLUMN site {text} NOT NULL DEFAULT '';
ALTER TABLE runs ADD COLUMN site {text} NOT NULL DEFAULT '';
ALTER TABLE run_targets ADD COLUMN site {text} NOT NULL DEFAULT '';
CREATE INDEX runs_by_site ON runs(site, start);
)sql",
     // SQLite drops a column's UNIQUE only with its table: the table is built again (the
     // migration runs with foreign keys off, so that nothing cascades).
     R"sql(
CREATE TABLE devices_by_site (
    id INTEGER PRIMARY KEY,
    site TEXT NOT NULL DEFAULT '',
    key TEXT NOT NULL COLLATE NOCASE,
    keyed_by_address INTEGER NOT NULL DEFAULT 0,
    first_seen INTEGER NOT NULL,
    address TEXT NOT NULL DEFAULT '',
    model TEXT NOT NULL DEFAULT '',
    elem8_address TEXT NOT NULL DEFAULT '',
    mac_address TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    hw_version TEXT NOT NULL DEFAULT '',
    serial_number TEXT NOT NULL DEFAULT '',
    product_type TEXT NOT NULL DEFAULT '',
    sw_version TEXT NOT NULL DEFAULT '',
    elem7_number TEXT NOT NULL DEFAULT '',
    elem9_address TEXT NOT NULL DEFAULT '',
    network_mode TEXT NOT NULL DEFAULT '',
    elem11_text TEXT NOT NULL DEFAULT '',
    elem13_number TEXT NOT NULL DEFAULT '',
    elem14_number TEXT NOT NULL DEFAULT '',
    elem15_pair TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL DEFAULT 'new',
    offline_since INTEGER NOT NULL DEFAULT 0,
    last_span INTEGER
);
INSERT INTO devices_by_site(id, key, keyed_by_address, first_seen, address, model, elem8_address,
    mac_address, description, hw_version, serial_number, product_type, sw_version, elem7_number,
    elem9_address, network_mode, elem11_text, elem13_number, elem14_number, elem15_pair, state,
    offline_since, last_span)
  SELECT id, key, keyed_by_address, first_seen, address, model, elem8_address, mac_address,
    description, hw_version, serial_number, product_type, sw_version, elem7_number, elem9_address,
    network_mode, elem11_text, elem13_number, elem14_number, elem15_pair, state, offline_since,
    last_span FROM devices;
DROP TABLE devices;
ALTER TABLE devices_by_site RENAME TO devices;
CREATE UNIQUE INDEX devices_by_key ON devices(site, key);
CREATE INDEX devices_by_address ON devices(address);
CREATE INDEX devices_by_product_type ON devices(product_type);
)sql",
     R"sql(
ALTER TABLE devices ADD COLUMN site BYTEA NOT NULL DEFAULT '';
ALTER TABLE devices DROP CONSTRAINT devices_key_key;
CREATE UNIQUE INDEX devices_by_key ON devices(site, lower(encode(key, 'escape') COLLATE "C"));
DROP INDEX run_targets_by_key;
CREATE INDEX run_targets_by_key ON run_targets(lower(encode(key, 'escape') COLLATE "C"));
)sql",
     true},
    // 4 -> 5: a run may carry an id its writer made, so that a run start written again (a
    // watcher's queue replayed after the server was away) finds the run it made before.
    {R"sql(
ALTER TABLE runs ADD COLUMN client_id {text};
CREATE UNIQUE INDEX runs_by_client_id ON runs(client_id);
)sql"},
};

inline constexpr int kFleetSchemaStepCount = sizeof kFleetSchemaSteps / sizeof kFleetSchemaSteps[0];

// Step `index` as one back end runs it.
std::string FleetSchemaStepSql(int index, SqlDialect dialect);

// The rows a step leaves without a site, each set with ?1.
inline constexpr const char* kAdoptSiteStatements[] = {
    "UPDATE devices SET site = ?1 WHERE site = ''",   "UPDATE presence SET site = ?1 WHERE site = ''",
    "UPDATE changes SET site = ?1 WHERE site = ''",   "UPDATE runs SET site = ?1 WHERE site = ''",
    "UPDATE run_targets SET site = ?1 WHERE site = ''",
};
