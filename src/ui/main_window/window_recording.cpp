#include "ui/main_window/window_recording.h"

#include <QTimer>

#include <utility>

#include "inventory/run_origin.h"
#include "ui/platform/ui_handoff.h"

namespace {

// The devices that arrive within this go to the store as one sighting.
constexpr int kListedBatchMs = 200;

std::string ScanWords(const ScanSettings& s) {
    std::string words = s.unicast == 1 ? "mode=unicast start=" + s.StartIP + " end=" + s.EndIP
                                       : std::string("mode=broadcast");
    if (!s.LOCALIP_INTERFACE.empty()) words += " interface=" + s.LOCALIP_INTERFACE;
    return words;
}

}  // namespace

WindowRecording::WindowRecording(QObject* window, PaneLine paneLine, RecordingChoice choice)
    : m_paneLine(std::move(paneLine)),
      m_handoff(std::make_shared<UiHandoff>(window)),
      m_listedTimer(std::make_unique<QTimer>()) {
    // The recorder warns on its own thread: the line goes to the UI thread.
    std::weak_ptr<UiHandoff> handoff = m_handoff;
    auto warned = [this, handoff](const std::string& line) {
        if (const auto h = handoff.lock()) h->post([this, line] { warnOnce(line); });
    };
    OpenedRecorder opened = OpenFleetRecorder(choice, std::move(warned));
    m_recorder = std::move(opened.recorder);
    m_openMessage = std::move(opened.message);
    m_listedTimer->setSingleShot(true);
    m_listedTimer->setInterval(kListedBatchMs);
    QObject::connect(m_listedTimer.get(), &QTimer::timeout, [this] { writeListed(); });
}

WindowRecording::~WindowRecording() {
    m_listedTimer->stop();
    // The hand-off's steps use this object: none runs after it.
    m_handoff->abandon();
    writeListed();
    if (m_scanRun != 0) m_recorder->endRun(m_scanRun, StoreClockNow());
    // The recorder itself writes what is queued as it goes (the run's other owners let go).
}

void WindowRecording::warnOnce(const std::string& line) {
    if (m_warned || line.empty()) return;
    m_warned = true;
    m_paneLine(line);
}

void WindowRecording::scanStarted(const ScanSettings& settings) {
    writeListed();
    if (m_scanRun != 0) m_recorder->endRun(m_scanRun, StoreClockNow());
    RunStart run = LocalRunStart(RunKind::Scan);
    run.scanSettings = ScanWords(settings);
    m_scanRun = m_recorder->beginRun(std::move(run));
}

void WindowRecording::deviceListed(const DeviceInfo& device) {
    warnOnce(m_openMessage);
    m_listed.push_back(device);
    if (!m_listedTimer->isActive()) m_listedTimer->start();
}

void WindowRecording::writeListed() {
    if (m_listed.empty()) return;
    Sighting sighting;
    sighting.time = StoreClockNow();
    sighting.replies = std::exchange(m_listed, {});
    // The window's Scan keeps listening and never ends by itself: who did not answer is
    // not decided here.
    sighting.markSilentOffline = false;
    // Each device the Scan lists is one of its run's targets, as for the command line's scan.
    if (m_scanRun != 0)
        for (const DeviceInfo& device : sighting.replies)
            m_recorder->target(m_scanRun, AnsweredTarget(device));
    m_recorder->sighting(std::move(sighting), m_scanRun);
}

std::int64_t WindowRecording::beginRun(RunStart run) {
    warnOnce(m_openMessage);
    return m_recorder->beginRun(std::move(run));
}

void WindowRecording::target(std::int64_t run, RunTarget target) {
    m_recorder->target(run, std::move(target));
}

void WindowRecording::endRun(std::int64_t run) {
    m_recorder->endRun(run, StoreClockNow());
}

void WindowRecording::verifiedDevices(std::int64_t run, std::vector<DeviceInfo> devices) {
    if (devices.empty()) return;
    Sighting sighting;
    sighting.time = StoreClockNow();
    sighting.replies = std::move(devices);
    sighting.markSilentOffline = false;
    m_recorder->sighting(std::move(sighting), run);
}

void WindowRecording::flush() {
    m_listedTimer->stop();
    writeListed();
    m_recorder->flush();
}
