#include "ui/main_window/arrival_feed.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <utility>
#include <variant>

namespace {

std::int64_t MonotonicMs() {
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

}  // namespace

ArrivalFeed::ArrivalFeed(Window window, QObject* parent)
    : QObject(parent), m_window(std::move(window)), m_batch(MonotonicMs) {
    // Shows the last arrivals of a burst; while arrivals keep coming they are shown from
    // the arrivals themselves, as a busy event loop may hold this timer back.
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    connect(m_flushTimer, &QTimer::timeout, this, &ArrivalFeed::flush);
}

void ArrivalFeed::addRow(QStringList texts, std::optional<QString> discovered) {
    m_batch.addRow(std::move(texts));
    if (discovered) m_batch.addDiscovered(std::move(*discovered));
    schedule();
}

void ArrivalFeed::addPaneLine(const std::string& line, bool select) {
    m_batch.addPaneLine(QString::fromStdString(line), select);
    schedule();
}

void ArrivalFeed::take(const std::shared_ptr<ArrivalQueue>& arrivals) {
    if (m_held) {
        if (std::find(m_heldArrivals.begin(), m_heldArrivals.end(), arrivals) ==
            m_heldArrivals.end())
            m_heldArrivals.push_back(arrivals);
        return;
    }
    // A slice at a time, so that timers and paints get their turn in between.
    constexpr std::size_t kTakeAtMost = 2048;
    // Local: a flush may paint, and nothing here must see the vector change under it.
    std::vector<ArrivalQueue::Arrival> taken = std::move(m_spareArrivals);
    const bool more = arrivals->take(taken, kTakeAtMost);
    for (ArrivalQueue::Arrival& arrival : taken) {
        if (auto* line = std::get_if<ArrivalQueue::PaneLine>(&arrival))
            addPaneLine(line->text, line->select);
        else
            m_window.device(std::get<DeviceInfo>(arrival));
    }
    taken.clear();
    m_spareArrivals = std::move(taken);
    if (more)
        QMetaObject::invokeMethod(
            this, [this, arrivals] { take(arrivals); }, Qt::QueuedConnection);
}

void ArrivalFeed::hold(bool hold) {
    m_held = hold;
    if (hold) return;
    for (const auto& arrivals : std::exchange(m_heldArrivals, {})) take(arrivals);
}

void ArrivalFeed::schedule() {
    if (m_batch.due()) {
        flush();
        return;
    }
    if (!m_flushTimer->isActive()) m_flushTimer->start(static_cast<int>(m_batch.msUntilDue()));
}

void ArrivalFeed::flush() {
    m_flushTimer->stop();
    if (m_batch.empty()) return;
    m_window.show(m_batch.take());
}

void ArrivalFeed::discard() {
    m_batch.discard();
    m_flushTimer->stop();
}
