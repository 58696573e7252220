#pragma once

#include <optional>
#include <string>

#include "inventory/fleet_store.h"

// Store times as text: ISO 8601 in UTC, "2027-01-04T05:41:01Z".
std::string FormatStoreTime(StoreTime time);

// "2027-01-04T05:41:01Z", "2027-01-04T07:41:01+02:00", "2027-01-04 05:41:01Z" or a date
// alone ("2027-01-04", midnight UTC); std::nullopt for anything else.
std::optional<StoreTime> ParseStoreTime(const std::string& text);

// A moment before now: "7d", "24h", "30m" or "90s" back from now, else an absolute time as
// ParseStoreTime takes it.
std::optional<StoreTime> ParseSinceTime(const std::string& text, StoreTime now);
