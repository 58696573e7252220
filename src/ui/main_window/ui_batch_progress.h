#pragma once

#include <QPointer>

#include <memory>

#include "batch/batch_device_source.h"
#include "batch/batch_progress_sink.h"

class BatchProgressDialog;
class MainDialog;
class UiHandoff;

// A batch run's result lines, handed to the progress dialog on the UI thread; the worker
// waits until each is shown. Once abandoned (or the dialog gone) calls return at once.
class UiBatchProgressSink final : public BatchProgressSink {
public:
    UiBatchProgressSink(BatchProgressDialog* dialog, std::shared_ptr<UiHandoff> handoff);

    void appendResult(const BatchTargetResult& result) override;
    void warn(const std::string& line) override;
    void abandon() override;

private:
    BatchProgressDialog* m_dialog;  // only touched in steps that run on the UI thread
    std::shared_ptr<UiHandoff> m_handoff;
};

// The main window's DeviceTable read for a "Scan Result" run, one record per hand-off to
// the UI thread (so it is serialised with the window's own use of the table). The run's
// hand-off is the dialog's: once it is gone the table reads as ended.
class UiBatchDeviceSource final : public BatchDeviceSource {
public:
    UiBatchDeviceSource(MainDialog* window, std::shared_ptr<UiHandoff> handoff);

    std::optional<std::string> addressAt(std::size_t position) override;

private:
    MainDialog* m_window;
    std::shared_ptr<UiHandoff> m_handoff;
};
