#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/message_box_service.h"

// A message-box service for tests: records each box (thread-safe) and answers at once
// with a preset answer (Ok by default).
class RecordingMessageBox : public MessageBoxService {
public:
    struct Shown {
        std::string text;
        std::optional<std::string> caption;
        MessageButtons buttons = MessageButtons::Ok;
    };

    explicit RecordingMessageBox(MessageAnswer answer = MessageAnswer::Ok) : m_answer(answer) {}

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override;

    std::vector<Shown> shown() const;
    std::vector<std::string> texts() const;

private:
    MessageAnswer m_answer;
    mutable std::mutex m_mutex;
    std::vector<Shown> m_shown;
};
