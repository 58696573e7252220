#include "inventory/fleet_recorder.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <variant>

namespace {

struct SightingOp {
    Sighting sighting;
    std::int64_t run = 0;
};
struct BeginOp {
    std::int64_t run = 0;
};
struct TargetOp {
    std::int64_t run = 0;
    RunTarget target;
};
struct EndOp {
    std::int64_t run = 0;
    StoreTime end = 0;
};
struct OfflineOp {
    std::vector<std::string> keys;
    StoreTime time = 0;
};
struct PruneOp {
    StoreTime now = 0;
    int keepDays = kDefaultKeepDays;
};
using Op = std::variant<SightingOp, BeginOp, TargetOp, EndOp, OfflineOp, PruneOp>;

std::int64_t RunOf(const Op& op) {
    return std::visit(
        [](const auto& o) -> std::int64_t {
            if constexpr (requires { o.run; }) return o.run;
            else return 0;
        },
        op);
}

struct RunRecord {
    RunStart start;
    std::int64_t storeId = 0;
    bool incomplete = false;
    bool incompleteWritten = false;
};

}  // namespace

struct FleetRecorder::State {
    std::shared_ptr<FleetStore> store;
    Warn warn;

    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable written;
    std::deque<Op> queue;
    std::uint64_t queued = 0;  // calls taken, dropped ones included
    std::uint64_t done = 0;
    bool stopping = false;
    bool overflowed = false;
    std::int64_t nextRun = 1;
    std::map<std::int64_t, RunRecord> runs;

    // The worker's own.
    bool warned = false;
    std::thread worker;

    void push(Op op);
    void loop();
    void writeBatch(std::deque<Op>& batch);
    void warnOnce(const std::string& reason);
};

void FleetRecorder::State::push(Op op) {
    {
        std::lock_guard lock(mutex);
        ++queued;
        if (queue.size() >= kQueueBound) {
            ++done;
            overflowed = true;
            if (auto it = runs.find(RunOf(op)); it != runs.end()) it->second.incomplete = true;
        } else {
            queue.push_back(std::move(op));
        }
    }
    wake.notify_one();
}

void FleetRecorder::State::warnOnce(const std::string& reason) {
    if (warned || !warn) return;
    warned = true;
    warn("Recording to " + store->path() + " stopped: " + reason + "; the run goes on unrecorded.");
}

void FleetRecorder::State::loop() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !queue.empty(); });
        if (queue.empty() && stopping) return;
        std::deque<Op> batch;
        batch.swap(queue);
        const bool overflow = std::exchange(overflowed, false);
        lock.unlock();
        if (overflow) warnOnce("more records came than the disk took");
        writeBatch(batch);
        lock.lock();
        done += batch.size();
        written.notify_all();
    }
}

// Everything queued goes in one transaction. Run ids given out inside it count only once
// it commits; a run whose records were lost is flagged when the store takes writes again.
void FleetRecorder::State::writeBatch(std::deque<Op>& batch) {
    std::map<std::int64_t, RunRecord> runsNow;
    {
        std::lock_guard lock(mutex);
        runsNow = runs;
    }
    std::map<std::int64_t, std::int64_t> created;  // run -> store id, inside this batch
    std::set<std::int64_t> flagged;
    auto storeIdOf = [&](FleetStore& s, std::int64_t run) -> std::int64_t {
        auto record = runsNow.find(run);
        if (record == runsNow.end()) return 0;
        if (auto it = created.find(run); it != created.end()) return it->second;
        if (record->second.storeId != 0) return record->second.storeId;
        // Its start was lost: the run is written now, flagged.
        const std::optional<std::int64_t> id = s.beginRun(record->second.start);
        if (!id) return -1;
        created[run] = *id;
        if (record->second.incomplete) {
            if (!s.markIncomplete(*id)) return -1;
            flagged.insert(run);
        }
        return *id;
    };

    const bool ok = store->batch([&](FleetStore& s) {
        for (auto& [run, record] : runsNow) {
            if (record.incomplete && !record.incompleteWritten && record.storeId != 0) {
                if (!s.markIncomplete(record.storeId)) return false;
                flagged.insert(run);
            }
        }
        for (Op& op : batch) {
            bool written = std::visit(
                [&](auto& o) -> bool {
                    using T = std::decay_t<decltype(o)>;
                    if constexpr (std::is_same_v<T, SightingOp>) {
                        return s.recordSighting(o.sighting);
                    } else if constexpr (std::is_same_v<T, BeginOp>) {
                        return storeIdOf(s, o.run) >= 0;
                    } else if constexpr (std::is_same_v<T, TargetOp>) {
                        const std::int64_t id = storeIdOf(s, o.run);
                        return id == 0 || (id > 0 && s.recordTargets(id, {o.target}));
                    } else if constexpr (std::is_same_v<T, EndOp>) {
                        const std::int64_t id = storeIdOf(s, o.run);
                        if (id < 0) return false;
                        if (id == 0) return true;
                        const bool incomplete = runsNow[o.run].incomplete;
                        if (!s.endRun(id, o.end, incomplete)) return false;
                        if (incomplete) flagged.insert(o.run);
                        return true;
                    } else if constexpr (std::is_same_v<T, OfflineOp>) {
                        return s.markOffline(o.keys, o.time);
                    } else {
                        return s.prune(o.now, o.keepDays);
                    }
                },
                op);
            if (!written) return false;
        }
        return true;
    });

    {
        std::lock_guard lock(mutex);
        if (ok) {
            for (const auto& [run, id] : created) runs[run].storeId = id;
            for (std::int64_t run : flagged) runs[run].incompleteWritten = true;
            return;
        }
        for (const Op& op : batch)
            if (auto it = runs.find(RunOf(op)); it != runs.end()) it->second.incomplete = true;
        for (std::int64_t run : flagged) runs[run].incompleteWritten = false;
    }
    const std::string reason = store->lastError();
    warnOnce(reason.empty() ? "the write failed" : reason);
}

FleetRecorder::FleetRecorder(std::shared_ptr<FleetStore> store, Warn warn)
    : state_(std::make_shared<State>()) {
    state_->store = std::move(store);
    state_->warn = std::move(warn);
    if (state_->store && !state_->store->readOnly())
        state_->worker = std::thread([state = state_] { state->loop(); });
    else
        state_->store.reset();
}

FleetRecorder::~FleetRecorder() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (state_->worker.joinable()) state_->worker.join();
}

bool FleetRecorder::recording() const {
    return state_->store != nullptr;
}

void FleetRecorder::sighting(Sighting sighting, std::int64_t run) {
    if (!recording()) return;
    state_->push(SightingOp{std::move(sighting), run});
}

void FleetRecorder::offline(std::vector<std::string> keys, StoreTime time) {
    if (!recording()) return;
    state_->push(OfflineOp{std::move(keys), time});
}

void FleetRecorder::prune(StoreTime now, int keepDays) {
    if (!recording()) return;
    state_->push(PruneOp{now, keepDays});
}

std::int64_t FleetRecorder::beginRun(RunStart run) {
    std::int64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextRun++;
        if (recording()) state_->runs[id].start = std::move(run);
    }
    if (recording()) state_->push(BeginOp{id});
    return id;
}

void FleetRecorder::target(std::int64_t run, RunTarget target) {
    if (!recording()) return;
    state_->push(TargetOp{run, std::move(target)});
}

void FleetRecorder::endRun(std::int64_t run, StoreTime end) {
    if (!recording()) return;
    state_->push(EndOp{run, end});
}

void FleetRecorder::flush() {
    if (!recording()) return;
    std::unique_lock lock(state_->mutex);
    const std::uint64_t until = state_->queued;
    state_->written.wait(lock, [&] { return state_->done >= until; });
}

std::int64_t FleetRecorder::storedRunId(std::int64_t run) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->runs.find(run);
    return it == state_->runs.end() ? 0 : it->second.storeId;
}

bool FleetRecorder::incomplete(std::int64_t run) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->runs.find(run);
    return it != state_->runs.end() && it->second.incomplete;
}

std::shared_ptr<FleetStore> FleetRecorder::store() const {
    return state_->store;
}
