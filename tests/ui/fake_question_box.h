#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/widgets/question_box.h"

// Questions that stay open until the test answers them, as a real one stays open
// while the operator thinks; records what was asked.
class FakeQuestionBox final : public QuestionBox {
public:
    struct Question {
        std::string text;
        std::optional<std::string> caption;
        QPointer<QWidget> parent;
    };

    void ask(QWidget* parent, const std::string& text, const std::optional<std::string>& caption,
             std::function<void(MessageAnswer)> answered) override {
        asked.push_back({text, caption, parent});
        m_pending = std::move(answered);
    }

    bool open() const { return static_cast<bool>(m_pending); }
    // Answers the open question.
    void answer(MessageAnswer answer) {
        auto answered = std::move(m_pending);
        m_pending = nullptr;
        if (answered) answered(answer);
    }

    std::vector<Question> asked;

private:
    std::function<void(MessageAnswer)> m_pending;
};
