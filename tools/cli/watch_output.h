#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "watch/watch_session.h"

// One JSON object (one line, no line end) for an event, as --format jsonl prints it;
// `time` is when it was reported.
std::string WatchEventJson(const FleetEvent& event, std::chrono::system_clock::time_point time);

// One line of text for a device event (terminal-safe), as --format table prints it when
// standard output is no terminal; empty for a Round event.
std::string WatchEventLine(const FleetEvent& event, std::chrono::system_clock::time_point time);

// The devices of the watch as the table lists them: missing, offline and unexpected ones
// first (rank 0 to 2, then 3 online), each rank by address.
struct WatchTableRow {
    int rank;
    const char* state;  // "missing", "offline", "unexpected" or "online"
    const WatchedDevice* watched;
};
std::vector<WatchTableRow> WatchTableRows(const FleetWatch& watch);

// --format json: the devices in the table's order as one document (indented, ending in a
// line feed).
std::string WatchDevicesJson(const FleetWatch& watch);

// --format json: nothing while the watch runs (the devices are printed at its end).
class QuietWatchOutput final : public WatchOutput {
public:
    void events(const std::vector<FleetEvent>&, const FleetWatch&) override {}
};

// --format jsonl: every event, one line each.
class JsonLinesWatchOutput final : public WatchOutput {
public:
    explicit JsonLinesWatchOutput(std::FILE* out) : m_out(out) {}
    void events(const std::vector<FleetEvent>& events, const FleetWatch& watch) override;

private:
    std::FILE* m_out;
};

// --format table without a terminal: the device events as lines of text.
class TextLinesWatchOutput final : public WatchOutput {
public:
    explicit TextLinesWatchOutput(std::FILE* out) : m_out(out) {}
    void events(const std::vector<FleetEvent>& events, const FleetWatch& watch) override;

private:
    std::FILE* m_out;
};

// --format table on a terminal: the device table with the latest events below it,
// drawn anew as things change (at most every kRedrawGap, and at every round's end).
class TerminalTableWatchOutput final : public WatchOutput {
public:
    TerminalTableWatchOutput(std::FILE* out, int fd, std::chrono::milliseconds every);
    void events(const std::vector<FleetEvent>& events, const FleetWatch& watch) override;

private:
    void draw(const FleetWatch& watch);

    std::FILE* m_out;
    int m_fd;
    std::chrono::milliseconds m_every;
    std::deque<std::string> m_recent;
    std::chrono::steady_clock::time_point m_lastDraw{};
};
