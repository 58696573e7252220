#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/arrival_queue.h"
#include "discovery/device_info.h"
#include "ui/main_window/arrival_batch.h"

class QTimer;

// What discovery runs hand the main window, shown in batches (ArrivalBatch): the runs'
// queues are taken a slice at a time, or held while the window asks, and each batch goes
// to the window once its period is up, at the latest by a timer.
class ArrivalFeed : public QObject {
    Q_OBJECT

public:
    struct Window {
        // A device taken from a run's queue; the window admits it through addRow().
        std::function<void(DeviceInfo)> device;
        // Shows a batch (UI thread).
        std::function<void(ArrivalBatch::Taken)> show;
    };
    explicit ArrivalFeed(Window window, QObject* parent = nullptr);

    // A new row, with its address for the scanning dialog when it has one, and a pane
    // line: each is shown with the next batch.
    void addRow(QStringList texts, std::optional<QString> discovered);
    void addPaneLine(const std::string& line, bool select);
    int pendingRows() const { return m_batch.pendingRows(); }

    // Shows what waits now.
    void flush();
    // Drops what waits (the list and the pane were emptied).
    void discard();
    // Takes everything a run's queue holds, in arrival order; while held, keeps the queue
    // for the release instead.
    void take(const std::shared_ptr<ArrivalQueue>& arrivals);
    void hold(bool hold);
    bool held() const { return m_held; }

private:
    void schedule();

    Window m_window;
    ArrivalBatch m_batch;
    QTimer* m_flushTimer;
    std::vector<ArrivalQueue::Arrival> m_spareArrivals;  // room reused from take to take
    bool m_held = false;
    std::vector<std::shared_ptr<ArrivalQueue>> m_heldArrivals;
};
