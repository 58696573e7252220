#pragma once

// The store's schema, one step per version: step i takes a file from version i to i + 1.
// A fresh file runs every step, so each step is exercised on every new database.
struct FleetSchemaStep {
    const char* sql;
};

inline constexpr FleetSchemaStep kFleetSchemaSteps[] = {
    // 0 -> 1: the first schema. Last seen and up time lived on the device row.
    {R"sql(
CREATE TABLE devices (
    id INTEGER PRIMARY KEY,
    key TEXT NOT NULL UNIQUE COLLATE NOCASE,
    first_seen INTEGER NOT NULL,
    last_seen INTEGER NOT NULL,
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
    up_time TEXT NOT NULL DEFAULT '',
    state TEXT NOT NULL DEFAULT 'new',
    offline_since INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE changes (
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    device INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
    field TEXT NOT NULL,
    old TEXT NOT NULL,
    new TEXT NOT NULL
);
CREATE INDEX changes_by_device ON changes(device, time);
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    kind TEXT NOT NULL,
    start INTEGER NOT NULL,
    end INTEGER NOT NULL DEFAULT 0,
    user TEXT NOT NULL DEFAULT '',
    host TEXT NOT NULL DEFAULT '',
    scan_settings TEXT NOT NULL DEFAULT '',
    batch_settings TEXT NOT NULL DEFAULT '',
    product_type TEXT NOT NULL DEFAULT '',
    sw_version TEXT NOT NULL DEFAULT '',
    ftp_server TEXT NOT NULL DEFAULT '',
    ftp_file TEXT NOT NULL DEFAULT '',
    incomplete INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE run_targets (
    id INTEGER PRIMARY KEY,
    run INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,
    address TEXT NOT NULL DEFAULT '',
    key TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
    line TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT '',
    verdict TEXT NOT NULL DEFAULT '',
    version_before TEXT NOT NULL DEFAULT '',
    version_after TEXT NOT NULL DEFAULT '',
    seconds REAL NOT NULL DEFAULT 0
);
CREATE INDEX run_targets_by_run ON run_targets(run);
)sql"},
    // 1 -> 2: presence as runs of sightings. The last sighting and its up time move to the
    // device's latest span, so that a round in which nothing changed rewrites a narrow row
    // per device instead of the wide device row; replies without a MAC are marked.
    {R"sql(
CREATE TABLE presence (
    id INTEGER PRIMARY KEY,
    device INTEGER NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
    from_time INTEGER NOT NULL,
    to_time INTEGER NOT NULL,
    up_time TEXT NOT NULL DEFAULT '',
    open INTEGER NOT NULL DEFAULT 0
);
INSERT INTO presence(device, from_time, to_time, up_time, open)
    SELECT id, last_seen, last_seen, up_time, 0 FROM devices;
ALTER TABLE devices ADD COLUMN keyed_by_address INTEGER NOT NULL DEFAULT 0;
ALTER TABLE devices ADD COLUMN last_span INTEGER;
UPDATE devices SET keyed_by_address = (mac_address = ''),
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
};
