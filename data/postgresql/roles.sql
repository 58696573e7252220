-- The least rights of Korvadesk's roles on a fleet database, for an administrator (a role
-- that may create roles) to run once in it after `korvadesk-cli database init URI`. The
-- database's owner keeps every right: row-level security does not bind it.
--
--   korvadesk_watcher  a site's watcher: reads, inserts and updates its own site's rows
--                      (and deletes them: retention and --forget), nothing of other sites
--   korvadesk_reader   the window of a person who only looks: reads every site, writes nothing
--
-- Each site's watcher logs in as a role of its own, a member of korvadesk_watcher, named
-- with its site in korvadesk_site_roles (see the end of this file).

CREATE ROLE korvadesk_watcher NOLOGIN;
CREATE ROLE korvadesk_reader NOLOGIN;

CREATE TABLE korvadesk_site_roles (
    role name NOT NULL,
    site bytea NOT NULL,
    PRIMARY KEY (role, site)
);

GRANT USAGE ON SCHEMA public TO korvadesk_watcher, korvadesk_reader;
GRANT SELECT ON korvadesk_schema, korvadesk_site_roles TO korvadesk_watcher, korvadesk_reader;
GRANT SELECT, INSERT, UPDATE, DELETE ON devices, presence, changes, runs, run_targets TO korvadesk_watcher;
GRANT SELECT, INSERT, UPDATE ON sites TO korvadesk_watcher;
GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO korvadesk_watcher;
GRANT SELECT ON devices, presence, changes, runs, run_targets, sites TO korvadesk_reader;

ALTER TABLE devices ENABLE ROW LEVEL SECURITY;
ALTER TABLE presence ENABLE ROW LEVEL SECURITY;
ALTER TABLE changes ENABLE ROW LEVEL SECURITY;
ALTER TABLE runs ENABLE ROW LEVEL SECURITY;
ALTER TABLE run_targets ENABLE ROW LEVEL SECURITY;
ALTER TABLE sites ENABLE ROW LEVEL SECURITY;

-- A watcher's rows are those of the sites its role is named with; what it writes must be too.
CREATE POLICY own_site ON devices TO korvadesk_watcher
    USING (site IN (SELECT s.site FROM korvadesk_site_roles s WHERE s.role = current_user));
CREATE POLICY own_site ON presence TO korvadesk_watcher
    USING (site IN (SELECT s.site FROM korvadesk_site_roles s WHERE s.role = current_user));
CREATE POLICY own_site ON changes TO korvadesk_watcher
    USING (site IN (SELECT s.site FROM korvadesk_site_roles s WHERE s.role = current_user));
CREATE POLICY own_site ON runs TO korvadesk_watcher
    USING (site IN (SELECT s.site FROM korvadesk_site_roles s WHERE s.role = current_user));
CREATE POLICY own_site ON run_targets TO korvadesk_watcher
    USING (site IN (SELECT s.site FROM korvadesk_site_roles s WHERE s.role = current_user));
CREATE POLICY own_site ON sites TO korvadesk_watcher
    USING (name IN (SELECT s.site FROM korvadesk_site_roles s WHERE s.role = current_user));

CREATE POLICY every_site ON devices FOR SELECT TO korvadesk_reader USING (true);
CREATE POLICY every_site ON presence FOR SELECT TO korvadesk_reader USING (true);
CREATE POLICY every_site ON changes FOR SELECT TO korvadesk_reader USING (true);
CREATE POLICY every_site ON runs FOR SELECT TO korvadesk_reader USING (true);
CREATE POLICY every_site ON run_targets FOR SELECT TO korvadesk_reader USING (true);
CREATE POLICY every_site ON sites FOR SELECT TO korvadesk_reader USING (true);

-- Then, per site (a role that may create roles runs these; the password goes in with
-- \password in psql, and on the watcher's host into ~/.pgpass):
--   CREATE ROLE watcher_north LOGIN IN ROLE korvadesk_watcher;
--   INSERT INTO korvadesk_site_roles VALUES ('watcher_north', 'north');
--   CREATE ROLE looker LOGIN IN ROLE korvadesk_reader;
