#pragma once

#include <string>

#include "discovery/device_info.h"

// Where a discovery run's output goes. Called on the discovery thread; the UI
// hands each call to its own thread and waits, and drops it once the run is stopping.
class DiscoverySink {
public:
    virtual ~DiscoverySink() = default;

    // Appends a line to the message pane; selectLine makes it the pane's selected
    // (and so visible) line, as reply lines are.
    virtual void appendPaneLine(const std::string& line, bool selectLine) = 0;

    // The add-device operation: returns once the record is listed (or dropped as a repeat).
    virtual void addDevice(const DeviceInfo& device) = 0;

    // Every request of a sweep is out (progress().sweeps_out has just counted it): a
    // watch waits for this without looking again and again.
    virtual void sweepOut() {}

    // Called by the stopping side before it waits for the run to end: from now on
    // every pending or later call must return at once (its output is dropped).
    virtual void abandon() {}
};
