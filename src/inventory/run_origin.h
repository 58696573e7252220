#pragma once

#include <string>

#include "app/profile_file.h"
#include "inventory/fleet_store.h"

// The wall clock in the store's seconds.
StoreTime StoreClockNow();

// A run's start as this process makes it: now, the local user and host.
RunStart LocalRunStart(RunKind kind);

// A device that answered a scan, as a target of the scan's run.
RunTarget AnsweredTarget(const DeviceInfo& device);

// The product type a run upgrades to: its name, SwVer, FTP server and file from its section
// of the settings file (never its account or password); left empty when it has none.
void DescribeProductType(RunStart& run, const ProfileFile& settings,
                         const std::string& productType);
