#pragma once

#include <memory>

#include "discovery/discovery_sink.h"

class MainDialog;
class UiHandoff;

// A discovery run's output, handed to the main window's arrival batch on the UI
// thread. Each call waits until the window has taken it; once abandoned, calls return
// at once.
class UiDiscoverySink final : public DiscoverySink {
public:
    UiDiscoverySink(MainDialog* window, std::shared_ptr<UiHandoff> handoff);

    void appendPaneLine(const std::string& line, bool selectLine) override;
    void addDevice(const DeviceInfo& device) override;
    void abandon() override;

private:
    MainDialog* m_window;  // only touched in steps that run on the UI thread
    std::shared_ptr<UiHandoff> m_handoff;
};
