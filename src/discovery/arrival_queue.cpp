#include "discovery/arrival_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

ArrivalQueue::ArrivalQueue(std::size_t capacity) : m_capacity(std::max<std::size_t>(1, capacity)) {}

bool ArrivalQueue::push(Arrival arrival, bool& wake) {
    wake = false;
    std::unique_lock lock(m_mutex);
    if (!m_abandoned && m_items.size() >= m_capacity) {
        ++m_waiting;
        m_room.wait(lock, [this] { return m_abandoned || m_items.size() < m_capacity; });
        --m_waiting;
    }
    if (m_abandoned) return false;
    m_items.push_back(std::move(arrival));
    if (!m_wakePending) {
        m_wakePending = true;
        wake = true;
    }
    return true;
}

bool ArrivalQueue::take(std::vector<Arrival>& out, std::size_t atMost) {
    out.clear();
    std::lock_guard lock(m_mutex);
    const std::size_t count = std::min(atMost, m_items.size());
    out.reserve(count);
    const auto end = m_items.begin() + static_cast<std::ptrdiff_t>(count);
    std::move(m_items.begin(), end, std::back_inserter(out));
    m_items.erase(m_items.begin(), end);
    m_wakePending = !m_items.empty();
    if (count > 0) releaseWaitingLocked();
    return m_wakePending;
}

void ArrivalQueue::discard() {
    std::lock_guard lock(m_mutex);
    m_items.clear();
    releaseWaitingLocked();
}

void ArrivalQueue::abandon() {
    std::deque<Arrival> dropped;
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    std::swap(dropped, m_items);
    m_room.notify_all();
}

bool ArrivalQueue::abandoned() const {
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

std::size_t ArrivalQueue::size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

bool ArrivalQueue::pusherWaiting() const {
    std::lock_guard lock(m_mutex);
    return m_waiting > 0;
}

void ArrivalQueue::releaseWaitingLocked() {
    // Only a pusher that waits needs the call into the system.
    if (m_waiting > 0) m_room.notify_all();
}
