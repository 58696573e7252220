#include "batch/batch_upgrade_job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "app/address.h"
#include "app/private_file.h"
#include "app/unique_fd.h"
#include "batch/batch_settings.h"
#include "upgrade/ping_count.h"
#include "upgrade/upgrade_client.h"

namespace {

constexpr std::uint32_t kPollMs = 1;
// The start pause is slept in slices, so that a run let go during it ends soon.
constexpr std::uint32_t kPauseSliceMs = 50;

constexpr char kReadConfigurationError[] = "Read configuration Error.";
constexpr char kRangeError[] = "IP Range is error.";
constexpr char kEmptyAddress[] = "IP Address is empty.";

BatchOutcome OutcomeOf(int code) {
    switch (code) {
        case kUpgradeDelivered:
            return BatchOutcome::Successful;
        case kUpgradeNoConnection:
            return BatchOutcome::ConnectionFailed;
        case kUpgradeDeliveryFailed:
            return BatchOutcome::SendingFailed;
        default:
            return BatchOutcome::UpgradingFailed;
    }
}

}  // namespace

BatchUpgradeJob::BatchUpgradeJob(BatchServices services, std::shared_ptr<BatchRunControl> control,
                                 BatchJobFiles files, UnsendableProductTypes unsendable)
    : m_services(std::move(services)),
      m_control(std::move(control)),
      m_files(std::move(files)),
      m_logFileName(m_files.log),
      m_unsendable(std::move(unsendable)) {}

BatchUpgradeJob::~BatchUpgradeJob() {
    closeLog();
}

void BatchUpgradeJob::onStopRequested() {
    m_control->stop = 1;
    m_control->abandoned = 1;
    if (m_services.progress) m_services.progress->abandon();
}

int BatchUpgradeJob::run() {
    if (waitReady() == Flow::Go && pauseBeforeStart() == Flow::Go && m_control->stop == 0) {
        m_control->finished = 0;
        m_control->waiting = 0;
        openLog();
        if (prepare() == Flow::Go && m_control->stop == 0) {
            // setup.ini edited by hand may hold values the settings dialog refuses: a wait
            // of no length would never end, a group of no downloads would divide by zero,
            // and a count of hundreds would probe each target for minutes.
            m_settings.MaxDownLoadNum = std::clamp(
                m_settings.MaxDownLoadNum, kBatchMinMaxDownloadNum, kBatchMaxMaxDownloadNum);
            // The dialog's shortest wait is 10 s; a shorter one by hand is kept.
            m_settings.WaitTime = std::clamp(m_settings.WaitTime, 1, kBatchMaxWaitTime);
            // 0 keeps its meaning: no probe, every target "Timeout.".
            m_settings.PingPacket = std::min(m_settings.PingPacket, kMaxPingCount);
            m_settings.PingTimeOut =
                std::clamp(m_settings.PingTimeOut, kBatchMinPingTimeOut, kBatchMaxPingTimeOut);
            m_control->setUpWaitBar(m_settings.WaitTime, BatchRunControl::kWaitSteps);
            targetLoop();
        }
    }
    endRun();
    return 0;
}

BatchUpgradeJob::Flow BatchUpgradeJob::waitReady() {
    while (m_control->ready == 0) {
        if (m_control->abandoned) return Flow::End;
        m_services.clock->sleepMs(kPollMs);
    }
    return Flow::Go;
}

BatchUpgradeJob::Flow BatchUpgradeJob::pauseBeforeStart() {
    Clock& clock = *m_services.clock;
    const std::uint32_t start = clock.tickMs();
    for (;;) {
        if (m_control->abandoned) return Flow::End;
        const std::uint32_t elapsed = clock.tickMs() - start;
        if (elapsed >= kBatchStartPauseMs) return Flow::Go;
        clock.sleepMs(std::min(kBatchStartPauseMs - elapsed, kPauseSliceMs));
    }
}

void BatchUpgradeJob::openLog() {
    UniqueFd fd = CreatePrivateFile(m_logFileName);
    if (fd) {
        m_log = ::fdopen(fd.get(), "w");
        if (m_log) fd.release();
    }
    if (!m_log) {
        warnLogUnwritten(errno);
        // Without a log the commentary is dropped; it never reaches standard output, which
        // carries the command line's result lines.
        m_log = std::fopen("/dev/null", "w");
        m_logUnwritten = true;
    }
}

void BatchUpgradeJob::flushLog() {
    // The first failure's reason is kept: a later flush of the emptied buffer may succeed.
    if (m_log && std::fflush(m_log) != 0 && m_logError == 0) m_logError = errno;
}

void BatchUpgradeJob::closeLog() {
    if (!m_log) return;
    flushLog();
    int failure = m_logError;
    const bool failed = std::ferror(m_log) != 0;
    if (std::fclose(m_log) != 0 && failure == 0) failure = errno;
    m_log = nullptr;
    // A log that was never opened has been reported already.
    if ((failed || failure != 0) && !m_logUnwritten) warnLogUnwritten(failure);
    m_logUnwritten = true;
}

void BatchUpgradeJob::warnLogUnwritten(int error) {
    if (!m_services.progress) return;
    m_services.progress->warn("Warning: the log " + m_logFileName + " could not be written: " +
                              (error != 0 ? std::strerror(error) : "a write failed"));
}

void BatchUpgradeJob::print(const char* text) {
    if (m_log) std::fputs(text, m_log);
}

BatchUpgradeJob::Flow BatchUpgradeJob::prepare() {
    MessageBoxService& boxes = *m_services.messageBoxes;
    m_upgradeMode = WriteBatchJobFile(boxes, m_files.settings, m_files.jobFile, m_services.pacing)
                        .UpgradeMode;
    const std::optional<BatchJobSettings> parsed = ParseBatchJobFile(m_log, m_files.jobFile);
    if (!parsed) {
        print(BatchJobParseFailureText(m_files.jobFile).c_str());
        flushLog();
        boxes.show(kReadConfigurationError);
        return Flow::End;
    }
    m_settings = *parsed;

    // Every record is kept, however many the list holds.
    m_records = ReadConfigPathList(m_log, m_files.configPathList);
    m_recordCount = static_cast<int>(m_records.size());
    for (std::size_t i = 0; i < m_records.size(); ++i)
        m_firstRecordOf.emplace(m_records[i].address, i);

    const auto count = static_cast<std::int32_t>(m_settings.EndIP - m_settings.StartIP + 1u);
    if (count <= 0) {
        flushLog();
        boxes.show(kRangeError);
        return Flow::End;
    }
    m_control->rangeTargets = count;
    m_control->upgradeMode = m_upgradeMode == 0 ? 0 : 1;
    return Flow::Go;
}

bool BatchUpgradeJob::holdWhilePaused() {
    while (m_control->pause == 1 && m_control->stop == 0) m_services.clock->sleepMs(kPollMs);
    return m_control->stop == 0;
}

void BatchUpgradeJob::waitProtocol() {
    m_control->waiting = 1;
    m_control->waitRequest = 1;
    while (m_control->waitRequest != 0 && m_control->abandoned == 0)
        m_services.clock->sleepMs(kPollMs);
    m_control->waiting = 0;
}

bool BatchUpgradeJob::nextTarget(std::size_t& position, std::uint64_t& address, std::string& text) {
    if (m_services.chosenTargets || m_upgradeMode == 0) {
        BatchDeviceSource& source =
            m_services.chosenTargets ? *m_services.chosenTargets : *m_services.devices;
        std::optional<std::string> device = source.addressAt(position++);
        if (!device) return false;
        text = std::move(*device);
        return true;
    }
    // 64 bits: a range ending at 255.255.255.255 ends after that address.
    if (address > m_settings.EndIP) return false;
    text = NumberToAddress(static_cast<std::uint32_t>(address++));
    return true;
}

BatchOutcome BatchUpgradeJob::handOff(const std::string& target) {
    print("15;\n");
    const auto found = m_firstRecordOf.find(target);
    if (found == m_firstRecordOf.end()) {
        print("can not find config file.\n");
        return BatchOutcome::Unidentified;
    }
    const ConfigPathRecord& record = m_records[found->second];
    if (const auto refused = m_unsendable.find(record.product_type);
        refused != m_unsendable.end()) {
        print((refused->second + "\n").c_str());
        return BatchOutcome::PasswordUnreadable;
    }
    UpgradeDelivery& delivery = *m_services.delivery;
    const int code = delivery.deliver(record.config_path, target, m_log);
    print("17;\n");
    const int again = delivery.resultAgain(code, m_log);
    print(again == kUpgradeDelivered ? "Upgrade succeefully .\n" : "Upgrade failed .\n");
    return OutcomeOf(code);
}

void BatchUpgradeJob::targetLoop() {
    int successes = 0;
    std::size_t position = 0;
    std::uint64_t address = m_settings.StartIP;
    std::string target;
    while (nextTarget(position, address, target)) {
        if (m_control->stop == 1 || !holdWhilePaused()) return;
        if (successes > 0 && successes % m_settings.MaxDownLoadNum == 0) {
            waitProtocol();
            successes = 0;
            // Stop or Pause pressed during the wait take effect before the next hand-off,
            // not after it: no device is upgraded unseen after Stop, or while paused.
            if (m_control->stop == 1 || !holdWhilePaused()) return;
        }
        if (target.empty()) {
            m_services.messageBoxes->show(kEmptyAddress);
            return;
        }
        bool answers = false;
        if (m_settings.PingPacket != 0)
            answers = m_services.probe->isReachable(target, m_settings.PingPacket, m_log);
        const BatchTargetResult result{target, answers ? handOff(target) : BatchOutcome::Timeout};
        if (result.successful()) ++successes;
        flushLog();
        if (m_services.handOffs) m_services.handOffs->reached(target, result.successful());
        if (!holdWhilePaused()) return;
        m_services.progress->appendResult(result);
    }
}

void BatchUpgradeJob::endRun() {
    // Closed first: whoever sees the run finished finds the whole log, or the warning.
    closeLog();
    m_control->finished = 1;
}
