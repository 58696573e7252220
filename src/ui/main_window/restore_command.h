#pragma once

#include <string>

#include "ui/reset/restore_wait_dialog.h"

class MainDialog;
class MessageBoxService;

// The main window's Restore command: a confirmation, the row at the selection mark
// as the reset target, and the wait dialog on it. The handshake's parts are the real
// ones (steady clock, ICMP echo, UDP requests, Qt questions) unless a test sets its own.
class RestoreCommand {
public:
    RestoreCommand(MainDialog& window, MessageBoxService& messageBoxes);

    void run();

    // The IP address of the device chosen for factory reset; empty until one was.
    const std::string& resetTarget() const { return m_resetTarget; }

    void setParts(RestoreWaitParts parts) { m_parts = std::move(parts); }
    const RestoreWaitParts& parts() const { return m_parts; }

private:
    MainDialog& m_window;
    MessageBoxService& m_messageBoxes;
    RestoreWaitParts m_parts;
    std::string m_resetTarget;
};
