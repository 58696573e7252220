<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Version %1</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Build time: %1</source>
        <translation>Erstellt: %1</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>BatchProgressDialog</name>
    <message>
        <source>Sending Configuration file...  Please wait...</source>
        <translation>Konfigurationsdatei wird gesendet...  Bitte warten...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Verify Upgrade...</source>
        <translation>Upgrade prüfen...</translation>
    </message>
</context>
<context>
    <name>BatchUpgradeSettingDialog</name>
    <message>
        <source>Batch Upgrade Setting</source>
        <translation>Einstellung Sammel-Upgrade</translation>
    </message>
    <message>
        <source>Scan Result</source>
        <translation>Suchergebnis</translation>
    </message>
    <message>
        <source>Specified IP Range</source>
        <translation>Angegebener IP-Bereich</translation>
    </message>
    <message>
        <source>Start  IP:</source>
        <translation>Start-IP:</translation>
    </message>
    <message>
        <source>End IP:</source>
        <translation>End-IP:</translation>
    </message>
    <message>
        <source>Parameter Setting</source>
        <translation>Parameter</translation>
    </message>
    <message>
        <source>Ping Count:</source>
        <translation>Anzahl Pings:</translation>
    </message>
    <message>
        <source>[1,5]</source>
        <translation>[1,5]</translation>
    </message>
    <message>
        <source>Timeout threshold:</source>
        <translation>Zeitlimit:</translation>
    </message>
    <message>
        <source>[1,5]  seconds</source>
        <translation>[1,5]  Sekunden</translation>
    </message>
    <message>
        <source>Max download Number:</source>
        <translation>Max. Anzahl Downloads:</translation>
    </message>
    <message>
        <source>[1,10]</source>
        <translation>[1,10]</translation>
    </message>
    <message>
        <source>Download Interval:</source>
        <translation>Download-Abstand:</translation>
    </message>
    <message>
        <source>[10,  120] seconds</source>
        <translation>[10,  120] Sekunden</translation>
    </message>
    <message>
        <source>Warning: Set too long Download Interval  will take a long waiting time to Batch Upgrade. </source>
        <translation>Warnung: Ein zu langer Download-Abstand verlängert die Wartezeit des Sammel-Upgrades erheblich. </translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>DetailDialog</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>WebUI</source>
        <translation>Weboberfläche</translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>Content</source>
        <translation>Eigenschaft</translation>
    </message>
    <message>
        <source>Value</source>
        <translation>Wert</translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation>Gerätemodell</translation>
    </message>
    <message>
        <source>Device Description</source>
        <translation>Gerätebeschreibung</translation>
    </message>
    <message>
        <source>Device ProductType</source>
        <translation>Produkttyp des Geräts</translation>
    </message>
    <message>
        <source>SW Version</source>
        <translation>SW-Version</translation>
    </message>
    <message>
        <source>HW Version</source>
        <translation>HW-Version</translation>
    </message>
    <message>
        <source>SerialNumber</source>
        <translation>Seriennummer</translation>
    </message>
    <message>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>Network Mode</source>
        <translation>Netzwerkmodus</translation>
    </message>
    <message>
        <source>UP Time</source>
        <translation>Betriebszeit</translation>
    </message>
    <message>
        <source>Detail [%1]</source>
        <translation>Details [%1]</translation>
    </message>
    <message>
        <source>IP Address may be Empty</source>
        <translation>Die IP-Adresse ist möglicherweise leer</translation>
    </message>
</context>
<context>
    <name>ExportListCommand</name>
    <message>
        <source>Export List</source>
        <translation>Liste exportieren</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>CSV-Dateien (*.csv);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Could not save the list to %1.</source>
        <translation>Die Liste konnte nicht in %1 gespeichert werden.</translation>
    </message>
</context>
<context>
    <name>FleetHistoryDialog</name>
    <message>
        <source>History of %1</source>
        <translation>Verlauf von %1</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>Field</source>
        <translation>Feld</translation>
    </message>
    <message>
        <source>Old</source>
        <translation>Alt</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>From</source>
        <translation>Von</translation>
    </message>
    <message>
        <source>To</source>
        <translation>Bis</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Beginn</translation>
    </message>
    <message>
        <source>Kind</source>
        <translation>Art</translation>
    </message>
    <message>
        <source>End</source>
        <translation>Ende</translation>
    </message>
    <message>
        <source>By</source>
        <translation>Von wem</translation>
    </message>
    <message>
        <source>Targets</source>
        <translation>Ziele</translation>
    </message>
    <message>
        <source>running or cut short</source>
        <translation>läuft oder abgebrochen</translation>
    </message>
    <message>
        <source>Changes (%1)</source>
        <translation>Änderungen (%1)</translation>
    </message>
    <message>
        <source>Presence (%1)</source>
        <translation>Anwesenheit (%1)</translation>
    </message>
    <message>
        <source>Runs (%1)</source>
        <translation>Läufe (%1)</translation>
    </message>
</context>
<context>
    <name>FleetSummaryBars</name>
    <message>
        <source>(none)</source>
        <translation>(keiner)</translation>
    </message>
    <message>
        <source>on the expected version</source>
        <translation>auf der erwarteten Version</translation>
    </message>
    <message>
        <source>behind</source>
        <translation>zurück</translation>
    </message>
    <message>
        <source>offline</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>unconfigured</source>
        <translation>nicht eingerichtet</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>FleetTableModel</name>
    <message>
        <source>online</source>
        <translation>online</translation>
    </message>
    <message>
        <source>offline since %1</source>
        <translation>offline seit %1</translation>
    </message>
    <message>
        <source>new</source>
        <translation>neu</translation>
    </message>
    <message>
        <source>yes</source>
        <translation>ja</translation>
    </message>
    <message>
        <source>no</source>
        <translation>nein</translation>
    </message>
    <message>
        <source>unconfigured</source>
        <translation>nicht eingerichtet</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Last Seen</source>
        <translation>Zuletzt gesehen</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>MAC Address</source>
        <translation>MAC-Adresse</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation>Produkttyp</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Expected Version</source>
        <translation>Erwartete Version</translation>
    </message>
    <message>
        <source>Outdated</source>
        <translation>Veraltet</translation>
    </message>
    <message>
        <source>Site</source>
        <translation>Standort</translation>
    </message>
</context>
<context>
    <name>FleetWindow</name>
    <message>
        <source>Fleet</source>
        <translation>Flotte</translation>
    </message>
    <message>
        <source>All states</source>
        <translation>Alle Zustände</translation>
    </message>
    <message>
        <source>Online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Outdated only</source>
        <translation>Nur veraltete</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Export...</source>
        <translation>Exportieren...</translation>
    </message>
    <message>
        <source>State:</source>
        <translation>Zustand:</translation>
    </message>
    <message>
        <source>Product type:</source>
        <translation>Produkttyp:</translation>
    </message>
    <message>
        <source>Reading the fleet...</source>
        <translation>Flotte wird gelesen...</translation>
    </message>
    <message>
        <source>All product types</source>
        <translation>Alle Produkttypen</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(keiner)</translation>
    </message>
    <message>
        <source>%1 of %2 devices shown</source>
        <translation>%1 von %2 Geräten angezeigt</translation>
    </message>
    <message>
        <source>Export Fleet</source>
        <translation>Flotte exportieren</translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation>CSV-Dateien (*.csv);;Alle Dateien (*)</translation>
    </message>
    <message>
        <source>Could not save the list to %1.</source>
        <translation>Die Liste konnte nicht in %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>View</source>
        <translation>Ansicht</translation>
    </message>
    <message>
        <source>Fleet...</source>
        <translation>Flotte...</translation>
    </message>
    <message>
        <source>Refresh every</source>
        <translation>Aktualisieren alle</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Bars by site</source>
        <translation>Balken je Standort</translation>
    </message>
    <message>
        <source>Site:</source>
        <translation>Standort:</translation>
    </message>
    <message>
        <source>All sites</source>
        <translation>Alle Standorte</translation>
    </message>
    <message>
        <source>Rollout...</source>
        <translation>Rollout...</translation>
    </message>
</context>
<context>
    <name>InventoryDatabaseDialog</name>
    <message>
        <source>Inventory Database</source>
        <translation>Inventardatenbank</translation>
    </message>
    <message>
        <source>A file, or a PostgreSQL database: postgresql://USER@HOST:PORT/DB?sslmode=verify-full or service=NAME. The password is never kept here: PostgreSQL takes it from ~/.pgpass, PGPASSFILE or a service file.</source>
        <translation>Eine Datei oder eine PostgreSQL-Datenbank: postgresql://USER@HOST:PORT/DB?sslmode=verify-full oder service=NAME. Das Passwort wird hier nie gespeichert: PostgreSQL liest es aus ~/.pgpass, PGPASSFILE oder einer Dienstdatei.</translation>
    </message>
    <message>
        <source>Database:</source>
        <translation>Datenbank:</translation>
    </message>
    <message>
        <source>Site:</source>
        <translation>Standort:</translation>
    </message>
    <message>
        <source>KORVADESK_DATABASE is set: the window uses %1 instead.</source>
        <translation>KORVADESK_DATABASE ist gesetzt: Das Fenster verwendet stattdessen %1.</translation>
    </message>
    <message>
        <source>its database</source>
        <translation>dessen Datenbank</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Testen</translation>
    </message>
    <message>
        <source>The connection string carries a password. Korvadesk does not keep it: put it into ~/.pgpass, PGPASSFILE or a service file and leave it out here.</source>
        <translation>Die Verbindungsangabe enthält ein Passwort. Korvadesk speichert es nicht: Tragen Sie es in ~/.pgpass, PGPASSFILE oder eine Dienstdatei ein und lassen Sie es hier weg.</translation>
    </message>
    <message>
        <source>The site name has a control character in it.</source>
        <translation>Der Standortname enthält ein Steuerzeichen.</translation>
    </message>
    <message>
        <source>Ok: %1 can be read and written (%2 devices of %3 sites).</source>
        <translation>Ok: %1 kann gelesen und geschrieben werden (%2 Geräte an %3 Standorten).</translation>
    </message>
    <message>
        <source>Ok, read only: %1 can be read (%2 devices of %3 sites), but not written as this site; the Fleet window shows it and the window records nothing.</source>
        <translation>Ok, nur lesend: %1 kann gelesen werden (%2 Geräte an %3 Standorten), aber nicht als dieser Standort geschrieben; das Flottenfenster zeigt sie, und das Fenster zeichnet nichts auf.</translation>
    </message>
    <message>
        <source>Ok: %1 does not exist yet; the first recording makes it.</source>
        <translation>Ok: %1 gibt es noch nicht; die erste Aufzeichnung legt sie an.</translation>
    </message>
    <message>
        <source>Not usable: %1</source>
        <translation>Nicht verwendbar: %1</translation>
    </message>
    <message>
        <source>Testing...</source>
        <translation>Wird getestet...</translation>
    </message>
    <message>
        <source>Could not save the setting to %1.</source>
        <translation>Die Einstellung konnte nicht in %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>Inventory Database...</source>
        <translation>Inventardatenbank...</translation>
    </message>
</context>
<context>
    <name>LabelControl</name>
    <message>
        <source>%1, part %2 of 4</source>
        <translation>%1, Teil %2 von 4</translation>
    </message>
</context>
<context>
    <name>MainDialog</name>
    <message>
        <source>Please Selection Correct.</source>
        <translation>Bitte ein Gerät richtig auswählen.</translation>
    </message>
    <message>
        <source>IP Address is NULL</source>
        <translation>Die IP-Adresse ist leer</translation>
    </message>
    <message>
        <source>Are you sure you want to exit?</source>
        <translation>Wirklich beenden?</translation>
    </message>
    <message>
        <source>No.</source>
        <translation>Nr.</translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation>Gerätemodell</translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <source>Hardware Address</source>
        <translation>Hardware-Adresse</translation>
    </message>
    <message>
        <source>Device Description</source>
        <translation>Gerätebeschreibung</translation>
    </message>
    <message>
        <source>Software Version</source>
        <translation>Softwareversion</translation>
    </message>
    <message>
        <source>Search Devices</source>
        <translation>Geräte suchen</translation>
    </message>
    <message>
        <source>Total:</source>
        <translation>Gesamt:</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Meldungen</translation>
    </message>
    <message>
        <source>Restore</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Scan</source>
        <translation>Scannen</translation>
    </message>
    <message>
        <source>Batch Upgrade</source>
        <translation>Sammel-Upgrade</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Action</source>
        <translation>Aktion</translation>
    </message>
    <message>
        <source>Detail...</source>
        <translation>Details...</translation>
    </message>
    <message>
        <source>WebUI...</source>
        <translation>Weboberfläche...</translation>
    </message>
    <message>
        <source>Upgrade...</source>
        <translation>Upgrade...</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Scan Setting</source>
        <translation>Scan-Einstellung</translation>
    </message>
    <message>
        <source>Product Type Setting</source>
        <translation>Produkttypen</translation>
    </message>
    <message>
        <source>Batch Upgrade Setting</source>
        <translation>Einstellung Sammel-Upgrade</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Visit Device</source>
        <translation>Gerät aufrufen</translation>
    </message>
    <message>
        <source>Restore..</source>
        <translation>Zurücksetzen..</translation>
    </message>
    <message>
        <source>Export List...</source>
        <translation>Liste exportieren...</translation>
    </message>
</context>
<context>
    <name>ProductTypeCheckDialog</name>
    <message>
        <source>waiting</source>
        <translation>wartet</translation>
    </message>
    <message>
        <source>checking...</source>
        <translation>wird geprüft...</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>gestoppt</translation>
    </message>
    <message>
        <source>Each product type&apos;s FTP server, account and file, checked as a device would use them:</source>
        <translation>FTP-Server, Zugang und Datei jedes Produkttyps, so geprüft, wie ein Gerät sie nutzen würde:</translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation>Produkttyp</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>Befund</translation>
    </message>
    <message>
        <source>Detail</source>
        <translation>Einzelheiten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation>Prüfung läuft...</translation>
    </message>
    <message>
        <source>Checking %1 of %2...</source>
        <translation>Prüfe %1 von %2...</translation>
    </message>
    <message>
        <source>Stopped: %1 ok, %2 not ok.</source>
        <translation>Gestoppt: %1 in Ordnung, %2 nicht in Ordnung.</translation>
    </message>
    <message>
        <source>Done: %1 ok, %2 not ok.</source>
        <translation>Fertig: %1 in Ordnung, %2 nicht in Ordnung.</translation>
    </message>
    <message>
        <source>Check Product Types...</source>
        <translation>Produkttypen prüfen...</translation>
    </message>
    <message>
        <source>Check Again</source>
        <translation>Erneut prüfen</translation>
    </message>
</context>
<context>
    <name>ProductTypeDialog</name>
    <message>
        <source>No selected item.</source>
        <translation>Kein Eintrag ausgewählt.</translation>
    </message>
    <message>
        <source>Product Type Setting</source>
        <translation>Produkttypen</translation>
    </message>
    <message>
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Delete</source>
        <translation>Löschen</translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation>Produkttyp</translation>
    </message>
    <message>
        <source>Software Version</source>
        <translation>Softwareversion</translation>
    </message>
    <message>
        <source>Upgrade File Name</source>
        <translation>Name der Upgrade-Datei</translation>
    </message>
</context>
<context>
    <name>RestoreCommand</name>
    <message>
        <source>Confirm to restore the factory default settings?</source>
        <translation>Werkseinstellungen wirklich wiederherstellen?</translation>
    </message>
    <message>
        <source>Please Selection Correct reset.</source>
        <translation>Bitte das zurückzusetzende Gerät richtig auswählen.</translation>
    </message>
</context>
<context>
    <name>RestoreWaitDialog</name>
    <message>
        <source>Yes</source>
        <translation>Ja</translation>
    </message>
    <message>
        <source>No</source>
        <translation>Nein</translation>
    </message>
</context>
<context>
    <name>RolloutBar</name>
    <message>
        <source>upgraded</source>
        <translation>aktualisiert</translation>
    </message>
    <message>
        <source>failed</source>
        <translation>fehlgeschlagen</translation>
    </message>
    <message>
        <source>awaited</source>
        <translation>ausstehend</translation>
    </message>
    <message>
        <source>not sent</source>
        <translation>nicht gesendet</translation>
    </message>
</context>
<context>
    <name>RolloutDialog</name>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation>Produkttyp</translation>
    </message>
    <message>
        <source>Before</source>
        <translation>Vorher</translation>
    </message>
    <message>
        <source>Expected</source>
        <translation>Erwartet</translation>
    </message>
    <message>
        <source>Line</source>
        <translation>Zeile</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>Befund</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Jetzt</translation>
    </message>
    <message>
        <source>Rollout</source>
        <translation>Rollout</translation>
    </message>
    <message>
        <source>The selected devices</source>
        <translation>Die ausgewählten Geräte</translation>
    </message>
    <message>
        <source>The outdated devices of product type:</source>
        <translation>Die veralteten Geräte des Produkttyps:</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keiner</translation>
    </message>
    <message>
        <source>never</source>
        <translation>nie</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Canary size:</source>
        <translation>Canary-Größe:</translation>
    </message>
    <message>
        <source>Safety stop after failures in a row:</source>
        <translation>Sicherheitsstopp nach Fehlschlägen in Folge:</translation>
    </message>
    <message>
        <source>Verification deadline:</source>
        <translation>Frist der Prüfung:</translation>
    </message>
    <message>
        <source>Ping Count:</source>
        <translation>Anzahl Pings:</translation>
    </message>
    <message>
        <source>Max download Number:</source>
        <translation>Max. Anzahl Downloads:</translation>
    </message>
    <message>
        <source>Download Interval:</source>
        <translation>Download-Abstand:</translation>
    </message>
    <message>
        <source>Start</source>
        <translation>Starten</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>%1 has no IPv4 address to send to</source>
        <translation>%1 hat keine IPv4-Adresse, an die gesendet werden kann</translation>
    </message>
    <message>
        <source>%1 shares its last address %2 with another device</source>
        <translation>%1 teilt seine letzte Adresse %2 mit einem anderen Gerät</translation>
    </message>
    <message numerus="yes">
        <source>%n target(s).</source>
        <translation>
            <numerusform>%n Ziel.</numerusform>
            <numerusform>%n Ziele.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n target(s); left out: </source>
        <translation>
            <numerusform>%n Ziel; ausgelassen: </numerusform>
            <numerusform>%n Ziele; ausgelassen: </numerusform>
        </translation>
    </message>
    <message>
        <source>A rollout is running already.</source>
        <translation>Ein Rollout läuft bereits.</translation>
    </message>
    <message>
        <source>Cannot verify: %1</source>
        <translation>Prüfung nicht möglich: %1</translation>
    </message>
    <message>
        <source>%1 answers as %2 now</source>
        <translation>%1 antwortet jetzt als %2</translation>
    </message>
    <message>
        <source>waiting</source>
        <translation>wartet</translation>
    </message>
    <message>
        <source>not sent</source>
        <translation>nicht gesendet</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <source>%1 of %2 upgraded, %3 failed, %4 awaited</source>
        <translation>%1 von %2 aktualisiert, %3 fehlgeschlagen, %4 ausstehend</translation>
    </message>
    <message>
        <source>; waiting for the canary&apos;s verdicts</source>
        <translation>; wartet auf die Befunde des Canary</translation>
    </message>
    <message>
        <source>; waiting %1 s</source>
        <translation>; wartet %1 s</translation>
    </message>
    <message>
        <source>; paused</source>
        <translation>; angehalten</translation>
    </message>
    <message>
        <source>; verifying</source>
        <translation>; prüft</translation>
    </message>
    <message>
        <source>%1 of %2 upgraded</source>
        <translation>%1 von %2 aktualisiert</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>%1 not sent</source>
        <translation>%1 nicht gesendet</translation>
    </message>
    <message>
        <source>Rollout stopped by its canary: %1</source>
        <translation>Rollout von seinem Canary gestoppt: %1</translation>
    </message>
    <message>
        <source>Rollout stopped after %1 failures in a row: %2</source>
        <translation>Rollout nach %1 Fehlschlägen in Folge gestoppt: %2</translation>
    </message>
    <message>
        <source>Rollout stopped: %1</source>
        <translation>Rollout gestoppt: %1</translation>
    </message>
    <message>
        <source>Rollout: %1</source>
        <translation>Rollout: %1</translation>
    </message>
</context>
<context>
    <name>ScanSettingDialog</name>
    <message>
        <source>Scan Setting</source>
        <translation>Scan-Einstellung</translation>
    </message>
    <message>
        <source>BroadCast</source>
        <translation>Broadcast</translation>
    </message>
    <message>
        <source>Unicast</source>
        <translation>Unicast</translation>
    </message>
    <message>
        <source>IP Range</source>
        <translation>IP-Bereich</translation>
    </message>
    <message>
        <source>Start IP:</source>
        <translation>Start-IP:</translation>
    </message>
    <message>
        <source>End IP:</source>
        <translation>End-IP:</translation>
    </message>
    <message>
        <source>Scan Interface:</source>
        <translation>Schnittstelle:</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>ScanningDialog</name>
    <message>
        <source>Scanning...          Please wait</source>
        <translation>Suche läuft...          Bitte warten</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Discovered</source>
        <translation>Gefunden</translation>
    </message>
</context>
<context>
    <name>SoftwareVersionDialog</name>
    <message>
        <source>No Product Type.</source>
        <translation>Kein Produkttyp.</translation>
    </message>
    <message>
        <source>Do you abort this Product Config.</source>
        <translation>Diese Produktkonfiguration verwerfen?</translation>
    </message>
    <message>
        <source>Software Version Setting</source>
        <translation>Softwareversion</translation>
    </message>
    <message>
        <source>Product Type:</source>
        <translation>Produkttyp:</translation>
    </message>
    <message>
        <source>Software Version:</source>
        <translation>Softwareversion:</translation>
    </message>
    <message>
        <source>Warning: Device may not upgrade successfully only if you input the correct Product Type and Software Version!</source>
        <translation>Warnung: Das Upgrade eines Geräts gelingt nur mit dem richtigen Produkttyp und der richtigen Softwareversion!</translation>
    </message>
    <message>
        <source>FTP Server Setting</source>
        <translation>FTP-Server</translation>
    </message>
    <message>
        <source>FTP Server IP:</source>
        <translation>IP des FTP-Servers:</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>Password:</source>
        <translation>Passwort:</translation>
    </message>
    <message>
        <source>Upgrade File Name:</source>
        <translation>Name der Upgrade-Datei:</translation>
    </message>
    <message>
        <source>Warning: Device may not upgrade successfully only if you input the correct Upgrade File Name!</source>
        <translation>Warnung: Das Upgrade eines Geräts gelingt nur mit dem richtigen Namen der Upgrade-Datei!</translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>VerifyUpgradeDialog</name>
    <message>
        <source>Address</source>
        <translation>Adresse</translation>
    </message>
    <message>
        <source>MAC</source>
        <translation>MAC</translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation>Produkttyp</translation>
    </message>
    <message>
        <source>Before</source>
        <translation>Vorher</translation>
    </message>
    <message>
        <source>Expected</source>
        <translation>Erwartet</translation>
    </message>
    <message>
        <source>Now</source>
        <translation>Jetzt</translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation>Befund</translation>
    </message>
    <message>
        <source>Seconds</source>
        <translation>Sekunden</translation>
    </message>
    <message>
        <source>Whether each device of the last upgrade came back on its product type&apos;s version:</source>
        <translation>Ob jedes Gerät des letzten Upgrades mit der Version seines Produkttyps zurückgekommen ist:</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Export...</source>
        <translation>Exportieren...</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Cannot verify: </source>
        <translation>Prüfung nicht möglich: </translation>
    </message>
    <message>
        <source>Verifying: %1 of %2 awaited, %3 s left.</source>
        <translation>Prüfung läuft: %1 von %2 ausstehend, noch %3 s.</translation>
    </message>
    <message>
        <source>Stopped: %1 of %2 upgraded.</source>
        <translation>Gestoppt: %1 von %2 aktualisiert.</translation>
    </message>
    <message>
        <source>Done: %1 of %2 upgraded.</source>
        <translation>Fertig: %1 von %2 aktualisiert.</translation>
    </message>
</context>
<context>
    <name>VerifyUpgradeItem</name>
    <message>
        <source>Verify Upgrade...</source>
        <translation>Upgrade prüfen...</translation>
    </message>
    <message>
        <source>Verifying: %1 of %2 awaited, %3 s left</source>
        <translation>Prüfung läuft: %1 von %2 ausstehend, noch %3 s</translation>
    </message>
    <message>
        <source>%1 of %2 %3</source>
        <translation>%1 von %2 %3</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>Verification: %1</source>
        <translation>Prüfung: %1</translation>
    </message>
</context>
</TS>
