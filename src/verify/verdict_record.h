#pragma once

#include <optional>
#include <string>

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
// The device as verification last saw it, for the fleet's memory: the identity it was
// discovered with, answering with the version of the verdict from where it answered
// (address: empty keeps the discovered one). None when the verdict rests on no answer of
// this device alone (silent, not handed off, stopped, a conflict).
std::optional<DeviceInfo> VerifiedReply(const DeviceInfo& discovered, const VerifyResult& result,
                                        const std::string& address = {});
