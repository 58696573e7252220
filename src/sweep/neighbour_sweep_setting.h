#pragma once

#include "app/profile_file.h"

// The window's pace of the neighbour sweep's ARP phase: key "ArpRate" of section
// "Neighbour Sweep" in the settings file, in requests a second. A section of its own, so
// that the Scan Setting dialog's save (which rewrites its section whole) leaves it alone.
inline constexpr char kNeighbourSweepSection[] = "Neighbour Sweep";
inline constexpr char kArpRateKey[] = "ArpRate";

// As SweepOptions::arpRate takes it: 0 (the default rate) when the key is missing or not a
// rate from 1 to kMaxArpRate; -1 turns the ARP phase off; otherwise the rate given.
int ReadArpRateSetting(const ProfileFile& file);
