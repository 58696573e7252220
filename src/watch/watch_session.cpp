#include "watch/watch_session.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <utility>

#include "app/address.h"
#include "discovery/discovery_engine.h"
#include "discovery/discovery_sink.h"
#include "inventory/run_origin.h"

namespace {

using SteadyTime = std::chrono::steady_clock;

// How often the session looks at the stop request while nothing else wakes it.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
// A stopped run that does not end within this is let go.
constexpr auto kStopLimit = std::chrono::seconds(5);
// Replies come in bursts (a round asks thousands at once): the session takes them in
// batches of up to this many, or what came within kGatherWait of the first, instead of
// waking once per reply. Each reply keeps the time it came.
constexpr std::size_t kReplyBatch = 256;
constexpr auto kGatherWait = std::chrono::milliseconds(5);

double Seconds(SteadyTime::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The store keys a device by its MAC, one that sends none by its address.
std::string StoreKey(const DeviceInfo& device) {
    const std::string mac = FieldText(device.mac_address);
    return mac.empty() ? FieldText(device.ip_address) : mac;
}

DiscoveryCoverage CoverageOf(const ScanSettings& settings) {
    DiscoveryCoverage coverage;
    if (settings.unicast == 1)
        coverage.ranges.push_back(
            {AddressToNumber(settings.StartIP), AddressToNumber(settings.EndIP)});
    return coverage;
}

}  // namespace

// The replies of the listener, handed to the session's thread; the listener never waits.
class WatchSession::ReplyQueue final : public DiscoverySink {
public:
    struct Reply {
        DeviceInfo device;
        SteadyTime::time_point at;
    };

    void appendPaneLine(const std::string&, bool selectLine) override {
        // The lines without selection are the request lines: the last one tells when a
        // sweep was out.
        if (!selectLine) m_lastRequestAt = SteadyTime::now().time_since_epoch().count();
    }

    void addDevice(const DeviceInfo& device) override {
        bool wake = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_abandoned) return;
            m_queue.push_back({device, SteadyTime::now()});
            // The session waits for a first reply, or for a batch to fill.
            wake = m_queue.size() == 1 || m_queue.size() == kReplyBatch;
        }
        if (wake) m_changed.notify_one();
    }

    void sweepOut() override {
        {
            std::lock_guard lock(m_mutex);
            ++m_sweepsOut;
        }
        m_changed.notify_one();
    }

    void abandon() override {
        std::lock_guard lock(m_mutex);
        m_abandoned = true;
    }

    // Waits until a reply is queued, `sweeps` sweeps are out, or `until`; then, unless the
    // sweeps are out, up to kGatherWait more (never past `until`) for the replies that
    // follow it; takes every reply queued.
    std::vector<Reply> take(SteadyTime::time_point until, std::uint32_t sweeps) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, until,
                             [&] { return !m_queue.empty() || m_sweepsOut >= sweeps; });
        if (!m_queue.empty() && m_queue.size() < kReplyBatch && m_sweepsOut < sweeps)
            m_changed.wait_until(lock, std::min(until, SteadyTime::now() + kGatherWait), [&] {
                return m_queue.size() >= kReplyBatch || m_sweepsOut >= sweeps;
            });
        return std::exchange(m_queue, {});
    }

    std::uint32_t sweepsOut() const {
        std::lock_guard lock(m_mutex);
        return m_sweepsOut;
    }

    SteadyTime::time_point lastRequestAt() const {
        return SteadyTime::time_point(SteadyTime::duration(m_lastRequestAt.load()));
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Reply> m_queue;
    std::uint32_t m_sweepsOut = 0;
    bool m_abandoned = false;
    std::atomic<SteadyTime::rep> m_lastRequestAt{0};
};

WatchSession::WatchSession(WatchSessionOptions options)
    : m_options(std::move(options)),
      m_replies(std::make_shared<ReplyQueue>()),
      m_watch(m_options.watch, m_options.inventory),
      m_clock(WallClockAnchor::Now()) {
    seedFromStore();
    if (m_options.productTypes)
        m_versions = std::make_shared<const ProductTypeVersions>(*m_options.productTypes);
}

WatchSession::~WatchSession() = default;

void WatchSession::seedFromStore() {
    const unsigned offlineAfter = m_watch.options().offlineAfterRounds;
    // Silent longer than the rounds that make a device offline: it left while no watch ran.
    const auto stale = m_options.every * offlineAfter;
    for (const StoredDevice& known : m_options.known) {
        const auto lastSeen =
            std::chrono::system_clock::time_point(std::chrono::seconds(known.lastSeen));
        const auto silent = m_clock.wall - lastSeen;
        const bool online = known.state != StoredState::Offline;
        const unsigned missed = online && silent > stale ? offlineAfter - 1 : 0;
        m_watch.seed(known.identity, online,
                     m_clock.steady - std::chrono::duration_cast<SteadyTime::duration>(silent),
                     missed);
    }
}

std::string WatchSession::metrics() const {
    std::lock_guard lock(m_mutex);
    FleetMetricsContext context;
    context.clock = m_clock;
    context.versions = m_versions.get();
    if (m_options.storeStatus) context.store = m_options.storeStatus();
    return RenderFleetMetrics(m_watch, m_totals, context);
}

void WatchSession::recordRound(const std::vector<FleetEvent>& events, std::int64_t run) {
    if (!m_options.recorder) return;
    const StoreTime now = StoreClockNow();
    Sighting sighting;
    sighting.time = now;
    sighting.replies = std::exchange(m_roundReplies, {});
    sighting.coverage = CoverageOf(m_options.settings);
    // The watch decides offline itself, after its rounds.
    sighting.markSilentOffline = false;
    m_options.recorder->sighting(std::move(sighting), run);
    std::vector<std::string> offline;
    for (const FleetEvent& e : events)
        if (e.type == FleetEventType::Offline) offline.push_back(StoreKey(e.device));
    if (!offline.empty()) m_options.recorder->offline(std::move(offline), now);
}

std::vector<std::uint32_t> WatchSession::knownAddresses() const {
    const AddressRange range(AddressToNumber(m_options.settings.StartIP),
                             AddressToNumber(m_options.settings.EndIP));
    std::vector<std::uint32_t> addresses;
    std::lock_guard lock(m_mutex);
    addresses.reserve(m_watch.devices().size());
    for (const auto& [key, watched] : m_watch.devices()) {
        const std::string text = FieldText(watched.device.ip_address);
        if (text.empty()) continue;
        // A text that is no address gives the broadcast address, which no range asks.
        const std::uint32_t address = AddressToNumber(text);
        if (address != 0xFFFFFFFFu && address >= range.start() && address <= range.end())
            addresses.push_back(address);
    }
    // In address order, as a sweep asks them; two devices on one address asked once.
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

void WatchSession::emit(WatchOutput& output, std::vector<FleetEvent> events) {
    if (!events.empty()) output.events(events, m_watch);
}

int WatchSession::run(WatchOutput& output, const std::shared_ptr<MessageBoxService>& messageBoxes,
                      const std::function<bool()>& stopRequested) {
    DiscoveryEngine engine;
    engine.setSweepOptions(m_options.sweep);
    const ScanProgress& progress = engine.progress();

    auto roundStart = SteadyTime::now();
    {
        std::lock_guard lock(m_mutex);
        m_watch.beginRound(roundStart);
    }
    if (!engine.start(m_options.settings, m_options.localInterfaces, m_replies, messageBoxes))
        return 1;
    std::optional<std::int64_t> runId;
    if (m_options.recorder && m_options.run) {
        RunStart started = *m_options.run;
        started.kind = RunKind::Watch;
        started.start = StoreClockNow();
        runId = m_options.recorder->beginRun(std::move(started));
    }

    const bool sweepsEveryRound = m_options.settings.unicast != 1 || m_options.discoverEvery <= 1;
    std::uint64_t roundsBegun = 1;
    std::uint32_t sweepsAsked = 1;
    std::uint64_t requestsBefore = 0;
    SteadyTime::time_point lastReplyAt{};
    auto nextRound = roundStart + m_options.every;
    int result = 0;
    for (;;) {
        // Every wait blocks until a reply, the round's time, the stop check's step or, once
        // the round's time is up, its sweep going out.
        const auto now = SteadyTime::now();
        const bool due = now >= nextRound;
        const auto until = due ? now + kWaitStep : std::min(now + kWaitStep, nextRound);
        const auto replies = m_replies->take(
            until, due ? sweepsAsked : std::numeric_limits<std::uint32_t>::max());
        if (!replies.empty()) {
            std::vector<FleetEvent> events;
            {
                std::lock_guard lock(m_mutex);
                for (const auto& reply : replies) {
                    if (m_options.recorder) m_roundReplies.push_back(reply.device);
                    auto more = m_watch.observe(reply.device, reply.at);
                    events.insert(events.end(), std::make_move_iterator(more.begin()),
                                  std::make_move_iterator(more.end()));
                }
            }
            lastReplyAt = replies.back().at;
            emit(output, std::move(events));
        }
        if (stopRequested && stopRequested()) break;
        if (!engine.running()) {
            result = 1;
            break;
        }
        // A round ends once its time is up and its sweep is out: a range that takes longer
        // to send than `every` makes the rounds longer, never overlapping.
        const auto at = SteadyTime::now();
        if (at < nextRound || m_replies->sweepsOut() < sweepsAsked) continue;

        const std::uint64_t requests = std::uint64_t(std::max(0, progress.requests_sent.load()));
        RoundSummary summary;
        summary.requests = requests - requestsBefore;
        const auto lastActivity = std::max(lastReplyAt, m_replies->lastRequestAt());
        summary.durationSeconds =
            lastActivity > roundStart ? Seconds(lastActivity - roundStart) : 0;
        std::vector<FleetEvent> events;
        {
            std::lock_guard lock(m_mutex);
            events = m_watch.endRound(at, summary);
            ++m_totals.rounds;
            m_totals.requests = requests;
            m_totals.lastDurationSeconds = summary.durationSeconds;
            // setup.ini read again: a product type's SwVer set meanwhile counts from now.
            if (m_options.productTypes)
                m_versions = std::make_shared<const ProductTypeVersions>(*m_options.productTypes);
        }
        recordRound(events, runId.value_or(0));
        requestsBefore = requests;
        emit(output, std::move(events));
        if (m_options.rounds != 0 && m_totals.rounds >= m_options.rounds) break;

        roundStart = SteadyTime::now();
        {
            std::lock_guard lock(m_mutex);
            m_watch.beginRound(roundStart);
        }
        ++sweepsAsked;
        ++roundsBegun;
        if (sweepsEveryRound || (roundsBegun - 1) % m_options.discoverEvery == 0)
            engine.sweepAgain();
        else
            engine.askAgain(knownAddresses());
        // Keeps the rounds on their beat; after a long sweep the next one starts from now.
        nextRound = std::max(nextRound + m_options.every, roundStart);
    }
    if (!engine.stop(kStopLimit)) engine.abandon();
    if (runId) m_options.recorder->endRun(*runId, StoreClockNow());
    return result;
}
