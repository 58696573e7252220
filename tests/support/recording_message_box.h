#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/message_box_service.h"

// A message-box service for tests: records every box (text, caption, buttons, the thread
// that asked; thread-safe) and answers from a queue; with the queue empty it answers Ok
// to an Ok box and `fallback` to any other.
class RecordingMessageBox final : public MessageBoxService {
public:
    struct Box {
        std::string text;
        std::optional<std::string> caption;
        MessageButtons buttons = MessageButtons::Ok;
        std::thread::id thread;
    };

    explicit RecordingMessageBox(MessageAnswer fallback = MessageAnswer::Yes)
        : m_fallback(fallback) {}

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override;

    // The next box gets `answer`, whatever its buttons.
    void queueAnswer(MessageAnswer answer);
    std::vector<Box> boxes() const;
    std::vector<std::string> texts() const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<MessageAnswer> m_answers;
    MessageAnswer m_fallback;
};
