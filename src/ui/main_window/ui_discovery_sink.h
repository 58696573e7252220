#pragma once

#include <memory>

#include "discovery/discovery_sink.h"

class ArrivalQueue;
class MainDialog;
class UiHandoff;

// A discovery run's output on its way to the main window: each pane line and device joins
// the run's arrival queue and the call returns, without waiting for the window to apply
// it (the queue is bounded: a full one holds the run back). The first arrival after a
// take tells the window through the hand-off; the window then takes the whole queue on
// its own thread, in arrival order. Once abandoned, calls return at once (also one that
// waits for room) and what is queued is dropped: abandon it before the window goes.
class UiDiscoverySink final : public DiscoverySink {
public:
    UiDiscoverySink(MainDialog* window, std::shared_ptr<UiHandoff> handoff,
                    std::shared_ptr<ArrivalQueue> arrivals);

    void appendPaneLine(const std::string& line, bool selectLine) override;
    void addDevice(const DeviceInfo& device) override;
    void abandon() override;

private:
    template <typename Arrival>
    void hand(Arrival arrival);

    MainDialog* m_window;  // only touched in steps that run on the UI thread
    std::shared_ptr<UiHandoff> m_handoff;
    std::shared_ptr<ArrivalQueue> m_arrivals;
};
