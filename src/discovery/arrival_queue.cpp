#include "discovery/arrival_queue.h"

#include <algorithm>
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

void ArrivalQueue::takeAll(std::vector<Arrival>& out) {
    out.clear();
    std::lock_guard lock(m_mutex);
    std::swap(out, m_items);
    m_wakePending = false;
    releaseWaitingLocked();
}

void ArrivalQueue::discard() {
    std::lock_guard lock(m_mutex);
    m_items.clear();
    releaseWaitingLocked();
}

void ArrivalQueue::abandon() {
    std::vector<Arrival> dropped;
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
