#pragma once

#include <cstdint>
#include <string>

// What the reset handshake drives while it runs: the one message line, the caption of
// the dialog's only button ("Cancel" while running, "OK" once ended) and timer 1.
// The wait dialog implements it with its widgets and a QTimer, the CLI with its loop.
class ResetWaitView {
public:
    virtual ~ResetWaitView() = default;

    // Replaces the previous message.
    virtual void showMessage(const std::string& text) = 0;
    virtual void setButtonCaption(const std::string& caption) = 0;
    // (Re)starts the periodic tick: the next one comes periodMs from now.
    virtual void startTimer(std::uint32_t periodMs) = 0;
    virtual void stopTimer() = 0;
};
