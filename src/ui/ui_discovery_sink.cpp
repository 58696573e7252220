#include "ui/main_window/ui_discovery_sink.h"

#include "discovery/arrival_queue.h"
#include "ui/main_window/main_dialog.h"
#include "ui/platform/ui_handoff.h"

UiDiscoverySink::UiDiscoverySink(MainDialog* window, std::shared_ptr<UiHandoff> handoff,
                                 std::shared_ptr<ArrivalQueue> arrivals)
    : m_window(window), m_handoff(std::move(handoff)), m_arrivals(std::move(arrivals)) {}

template <typename Arrival>
void UiDiscoverySink::hand(Arrival arrival) {
    bool wake = false;
    if (!m_arrivals->push(std::move(arrival), wake) || !wake) return;
    MainDialog* window = m_window;
    m_handoff->post([window, arrivals = m_arrivals] { window->takeArrivals(arrivals); });
}

void UiDiscoverySink::appendPaneLine(const std::string& line, bool selectLine) {
    hand(ArrivalQueue::PaneLine{line, selectLine});
}

void UiDiscoverySink::addDevice(const DeviceInfo& device) {
    hand(device);
}

void UiDiscoverySink::abandon() {
    m_arrivals->abandon();
    m_handoff->abandon();
}
