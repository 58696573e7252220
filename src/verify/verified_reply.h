#pragma once

#include <optional>
#include <string>

#include "discovery/device_info.h"
#include "verify/upgrade_verdict.h"

// The device as verification last saw it, for the fleet's memory: the identity it was
// discovered with, answering with the version of the verdict from where it answered
// (address: empty keeps the discovered one). None when the verdict rests on no answer of
// this device alone (silent, not handed off, stopped, a conflict).
std::optional<DeviceInfo> VerifiedReply(const DeviceInfo& discovered, const VerifyResult& result,
                                        const std::string& address = {});
