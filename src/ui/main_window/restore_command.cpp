#include "ui/main_window/restore_command.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "app/clock.h"
#include "app/message_box_service.h"
#include "inventory/run_origin.h"
#include "reset/udp_reset_request_sender.h"
#include "ui/widgets/device_list_ctrl.h"
#include "ui/main_window/main_dialog.h"
#include "ui/main_window/window_recording.h"
#include "ui/widgets/question_box.h"
#include "upgrade/ping_reachability_probe.h"

namespace {

constexpr char kConfirmation[] =
    QT_TRANSLATE_NOOP("RestoreCommand", "Confirm to restore the factory default settings?");
constexpr char kNoSelection[] =
    QT_TRANSLATE_NOOP("RestoreCommand", "Please Selection Correct reset.");
constexpr int kIpAddressColumn = 2;
constexpr int kHardwareAddressColumn = 3;

const char* ResetOutcomeName(ResetOutcome outcome) {
    switch (outcome) {
    case ResetOutcome::Running: return "running";
    case ResetOutcome::Completed: return "completed";
    case ResetOutcome::Failed: return "failed";
    case ResetOutcome::TimedOut: return "timed_out";
    case ResetOutcome::Cancelled: return "cancelled";
    }
    return "running";
}

}  // namespace

RestoreCommand::RestoreCommand(MainDialog& window, MessageBoxService& messageBoxes)
    : m_window(window), m_messageBoxes(messageBoxes) {
    m_parts.clock = std::make_shared<SteadyClock>();
    m_parts.probe = std::make_shared<PingReachabilityProbe>(m_messageBoxes);
    m_parts.sender = std::make_shared<UdpResetRequestSender>();
    m_parts.questions = std::make_shared<QtQuestionBox>();
    // The reset leaves the probe's commentary on standard output.
    m_parts.probeLog = stdout;
}

void RestoreCommand::run() {
    if (m_messageBoxes.show(
            QCoreApplication::translate("RestoreCommand", kConfirmation).toStdString(),
            std::string(), MessageButtons::YesNo) != MessageAnswer::Yes)
        return;
    m_window.setActionItemsEnabled(true);
    DeviceListCtrl* list = m_window.deviceList();
    const int mark = list->selectionMark();
    if (mark < 0) {
        m_messageBoxes.show(
            QCoreApplication::translate("RestoreCommand", kNoSelection).toStdString());
        return;
    }
    m_resetTarget = list->cellText(mark, kIpAddressColumn).toStdString();

    {
        WindowRecording& recording = m_window.recording();
        const std::int64_t run = recording.beginRun(LocalRunStart(RunKind::Reset));
        RestoreWaitDialog dialog(m_resetTarget, m_parts, &m_window);
        dialog.exec();
        RunTarget target;
        target.address = m_resetTarget;
        target.key = list->cellText(mark, kHardwareAddressColumn).toStdString();
        target.status = ResetOutcomeName(dialog.handshake().outcome());
        recording.target(run, std::move(target));
        recording.endRun(run);
    }
    // The wait dialog can end from inside the answer to its cancel question, so that it and
    // the question box go at once: a window manager that gave the focus to the one finds it
    // gone as well and leaves no window active. Asked once both are destroyed (while Qt
    // still counts the focus as inside them it would not ask the window manager at all).
    m_window.activateWindow();
}
