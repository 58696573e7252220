#pragma once

#include <memory>

#include "app/message_box_service.h"

class UiHandoff;

// Message boxes on QMessageBox. On the UI thread the box is shown at once; from a
// worker it is shown on the UI thread while the worker waits, through a hand-off.
class QtMessageBoxService final : public MessageBoxService {
public:
    // Workers reach the UI through the application object.
    QtMessageBoxService();
    // Workers of one run reach the UI through that run's hand-off, so a stopping
    // run drops its boxes.
    explicit QtMessageBoxService(std::shared_ptr<UiHandoff> handoff);

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override;

    // The caption of a box that names none: the program file's base name.
    static std::string DefaultCaption();

private:
    std::shared_ptr<UiHandoff> m_handoff;
};

// Hands every box of a worker run to the UI thread and asks the inner service there.
// A box dropped because the run is stopping answers as if it was declined.
class HandedOffMessageBoxService final : public MessageBoxService {
public:
    HandedOffMessageBoxService(std::shared_ptr<MessageBoxService> inner,
                               std::shared_ptr<UiHandoff> handoff);

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override;

private:
    std::shared_ptr<MessageBoxService> m_inner;
    std::shared_ptr<UiHandoff> m_handoff;
};
