#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/message_box_service.h"

// A message-box service for tests: records every box and gives a preset answer.
class RecordingMessageBoxService : public MessageBoxService {
public:
    struct Box {
        std::string text;
        std::optional<std::string> caption;
        MessageButtons buttons;
    };

    explicit RecordingMessageBoxService(MessageAnswer answer = MessageAnswer::Ok)
        : m_answer(answer) {}

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back({text, caption, buttons});
        return m_answer;
    }

    std::vector<Box> boxes() const {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& b : m_boxes) out.push_back(b.text);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    MessageAnswer m_answer;
    std::vector<Box> m_boxes;
};
