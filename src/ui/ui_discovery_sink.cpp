#include "ui/ui_discovery_sink.h"

#include "ui/main_dialog.h"
#include "ui/ui_handoff.h"

UiDiscoverySink::UiDiscoverySink(MainDialog* window, std::shared_ptr<UiHandoff> handoff)
    : m_window(window), m_handoff(std::move(handoff)) {}

void UiDiscoverySink::appendPaneLine(const std::string& line, bool selectLine) {
    MainDialog* window = m_window;
    m_handoff->run([window, line, selectLine] { window->queuePaneLine(line, selectLine); });
}

void UiDiscoverySink::addDevice(const DeviceInfo& device) {
    MainDialog* window = m_window;
    m_handoff->run([window, device] { window->queueDevice(device); });
}

void UiDiscoverySink::abandon() {
    m_handoff->abandon();
}
