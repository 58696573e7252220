#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/message_box_service.h"

// Records every box (text, caption, buttons, the thread that asked) and answers
// from a queue; with the queue empty it answers `fallback` (Ok for Ok boxes).
class FakeMessageBoxService final : public MessageBoxService {
public:
    struct Box {
        std::string text;
        std::optional<std::string> caption;
        MessageButtons buttons;
        std::thread::id thread;
    };

    explicit FakeMessageBoxService(MessageAnswer fallback = MessageAnswer::Yes)
        : m_fallback(fallback) {}

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override {
        std::lock_guard lock(m_mutex);
        m_boxes.push_back({text, caption, buttons, std::this_thread::get_id()});
        if (!m_answers.empty()) {
            const MessageAnswer answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        }
        return buttons == MessageButtons::Ok ? MessageAnswer::Ok : m_fallback;
    }

    void queueAnswer(MessageAnswer answer) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(answer);
    }
    std::vector<Box> boxes() const {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const Box& box : m_boxes) out.push_back(box.text);
        return out;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_boxes.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<MessageAnswer> m_answers;
    MessageAnswer m_fallback;
};
