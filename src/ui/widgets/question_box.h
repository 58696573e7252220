#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/message_box_service.h"

class QWidget;

// A Yes/No question that does not block its caller: ask() returns at once and the
// answer arrives later from the event loop that was already running. A dialog whose
// timer must go on while it asks (the reset wait dialog) asks this way, so that its
// ticks never run from inside a nested loop of the question.
class QuestionBox {
public:
    virtual ~QuestionBox() = default;

    // Shows text over parent with Yes and No and a question icon; a caption of
    // std::nullopt is the program's name. answered runs once, with Yes or No, unless
    // parent is destroyed first.
    virtual void ask(QWidget* parent, const std::string& text,
                     const std::optional<std::string>& caption,
                     std::function<void(MessageAnswer)> answered) = 0;
};

// On a QMessageBox, modal, opened without a nested event loop. Escape and the close
// box answer No.
class QtQuestionBox final : public QuestionBox {
public:
    void ask(QWidget* parent, const std::string& text, const std::optional<std::string>& caption,
             std::function<void(MessageAnswer)> answered) override;
};
