#include "ui/main_window/ui_batch_progress.h"

#include <QString>

#include <mutex>

#include "discovery/device_info.h"
#include "ui/batch/batch_progress_dialog.h"
#include "ui/main_window/main_dialog.h"
#include "ui/platform/ui_handoff.h"

UiBatchProgressSink::UiBatchProgressSink(BatchProgressDialog* dialog,
                                         std::shared_ptr<UiHandoff> handoff)
    : m_dialog(dialog), m_handoff(std::move(handoff)) {}

void UiBatchProgressSink::appendResult(const BatchTargetResult& result) {
    BatchProgressDialog* dialog = m_dialog;
    const std::string line = result.line();
    m_handoff->run([dialog, line] { dialog->appendLine(QString::fromStdString(line)); });
}

void UiBatchProgressSink::warn(const std::string& line) {
    BatchProgressDialog* dialog = m_dialog;
    m_handoff->run([dialog, line] { dialog->appendLine(QString::fromStdString(line)); });
}

void UiBatchProgressSink::abandon() {
    m_handoff->abandon();
}

UiBatchDeviceSource::UiBatchDeviceSource(MainDialog* window, std::shared_ptr<UiHandoff> handoff)
    : m_window(window), m_handoff(std::move(handoff)) {}

std::optional<std::string> UiBatchDeviceSource::addressAt(std::size_t position) {
    // Written on the UI thread, read here only after run() has seen the step finish.
    auto result = std::make_shared<std::optional<std::string>>();
    auto guard = std::make_shared<std::mutex>();
    MainDialog* window = m_window;
    const bool ran = m_handoff->run([window, position, result, guard] {
        const std::optional<DeviceInfo> device = window->deviceTable().at(position);
        std::lock_guard lock(*guard);
        if (device) *result = FieldText(device->ip_address);
    });
    if (!ran) return std::nullopt;
    std::lock_guard lock(*guard);
    return *result;
}
