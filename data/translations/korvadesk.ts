<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>AboutDialog</name>
    <message>
        <source>Version %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Build time: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BatchProgressDialog</name>
    <message>
        <source>Sending Configuration file...  Please wait...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify Upgrade...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BatchUpgradeSettingDialog</name>
    <message>
        <source>Batch Upgrade Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan Result</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Specified IP Range</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start  IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Parameter Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ping Count:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[1,5]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeout threshold:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[1,5]  seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max download Number:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[1,10]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Interval:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>[10,  120] seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: Set too long Download Interval  will take a long waiting time to Batch Upgrade. </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>DetailDialog</name>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebUI</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Content</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Value</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device ProductType</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SW Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HW Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SerialNumber</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>UP Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detail [%1]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address may be Empty</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ExportListCommand</name>
    <message>
        <source>Export List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not save the list to %1.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FleetHistoryDialog</name>
    <message>
        <source>History of %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Field</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Old</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>To</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kind</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>By</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Targets</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>running or cut short</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Changes (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presence (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Runs (%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FleetSummaryBars</name>
    <message>
        <source>(none)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>on the expected version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>behind</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unconfigured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FleetTableModel</name>
    <message>
        <source>online</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>offline since %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>new</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>no</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unconfigured</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>State</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last Seen</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expected Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Outdated</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Site</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FleetWindow</name>
    <message>
        <source>Fleet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All states</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Online</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Offline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Outdated only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>State:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product type:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the fleet...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All product types</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>(none)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 devices shown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export Fleet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV files (*.csv);;All files (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not save the list to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fleet...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refresh every</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Bars by site</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Site:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All sites</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rollout...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>InventoryDatabaseDialog</name>
    <message>
        <source>Inventory Database</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A file, or a PostgreSQL database: postgresql://USER@HOST:PORT/DB?sslmode=verify-full or service=NAME. The password is never kept here: PostgreSQL takes it from ~/.pgpass, PGPASSFILE or a service file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Database:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Site:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KORVADESK_DATABASE is set: the window uses %1 instead.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>its database</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Test</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection string carries a password. Korvadesk does not keep it: put it into ~/.pgpass, PGPASSFILE or a service file and leave it out here.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The site name has a control character in it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok: %1 can be read and written (%2 devices of %3 sites).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok, read only: %1 can be read (%2 devices of %3 sites), but not written as this site; the Fleet window shows it and the window records nothing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ok: %1 does not exist yet; the first recording makes it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not usable: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Testing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not save the setting to %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Inventory Database...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>LabelControl</name>
    <message>
        <source>%1, part %2 of 4</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainDialog</name>
    <message>
        <source>Please Selection Correct.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address is NULL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Are you sure you want to exit?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hardware Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device Description</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Software Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Total:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Batch Upgrade</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Action</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detail...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>WebUI...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Batch Upgrade Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Visit Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export List...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProductTypeCheckDialog</name>
    <message>
        <source>waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>checking...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Each product type&apos;s FTP server, account and file, checked as a device would use them:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detail</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checking %1 of %2...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopped: %1 ok, %2 not ok.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done: %1 ok, %2 not ok.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check Product Types...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check Again</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ProductTypeDialog</name>
    <message>
        <source>No selected item.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Delete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Software Version</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade File Name</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RestoreCommand</name>
    <message>
        <source>Confirm to restore the factory default settings?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please Selection Correct reset.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RestoreWaitDialog</name>
    <message>
        <source>Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RolloutBar</name>
    <message>
        <source>upgraded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>awaited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not sent</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RolloutDialog</name>
    <message>
        <source>Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Before</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Line</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rollout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The selected devices</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The outdated devices of product type:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>none</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>never</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Canary size:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Safety stop after failures in a row:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verification deadline:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ping Count:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max download Number:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download Interval:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pause</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has no IPv4 address to send to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 shares its last address %2 with another device</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n target(s).</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n target(s); left out: </source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>A rollout is running already.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot verify: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 answers as %2 now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>waiting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>not sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 upgraded, %3 failed, %4 awaited</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; waiting for the canary&apos;s verdicts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; waiting %1 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; paused</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>; verifying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 upgraded</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 not sent</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rollout stopped by its canary: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rollout stopped after %1 failures in a row: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rollout stopped: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rollout: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ScanSettingDialog</name>
    <message>
        <source>Scan Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BroadCast</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unicast</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>IP Range</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan Interface:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ScanningDialog</name>
    <message>
        <source>Scanning...          Please wait</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discovered</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SoftwareVersionDialog</name>
    <message>
        <source>No Product Type.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Do you abort this Product Config.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Software Version Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Software Version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: Device may not upgrade successfully only if you input the correct Product Type and Software Version!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FTP Server Setting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FTP Server IP:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upgrade File Name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: Device may not upgrade successfully only if you input the correct Upgrade File Name!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Confirm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VerifyUpgradeDialog</name>
    <message>
        <source>Address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MAC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Product Type</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Before</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verdict</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Seconds</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Whether each device of the last upgrade came back on its product type&apos;s version:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Export...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot verify: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying: %1 of %2 awaited, %3 s left.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopped: %1 of %2 upgraded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done: %1 of %2 upgraded.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VerifyUpgradeItem</name>
    <message>
        <source>Verify Upgrade...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verifying: %1 of %2 awaited, %3 s left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verification: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
