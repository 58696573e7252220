#pragma once

#include "discovery/device_info.h"
#include "inventory/fleet_recorder.h"
#include "inventory/fleet_store.h"
#include "verify/upgrade_verdict.h"

// A target's verdict on its stored row: the verdict's name, the versions it saw, the seconds.
void AddVerdict(RunTarget& target, const VerifyResult& result);
// The device as verification last saw it: its identity with the version it answered, as a
// sighting of that one device (so the fleet shows it without a rescan); nothing for a
// verdict without an answer that can be trusted.
void RecordVerifiedVersion(FleetRecorder& recorder, const DeviceInfo& device,
                           const VerifyResult& result);
