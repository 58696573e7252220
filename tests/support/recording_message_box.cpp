#include "support/recording_message_box.h"

MessageAnswer RecordingMessageBox::show(const std::string& text,
                                        const std::optional<std::string>& caption,
                                        MessageButtons buttons) {
    std::lock_guard lock(m_mutex);
    m_boxes.push_back({text, caption, buttons, std::this_thread::get_id()});
    if (!m_answers.empty()) {
        const MessageAnswer answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return buttons == MessageButtons::Ok ? MessageAnswer::Ok : m_fallback;
}

void RecordingMessageBox::queueAnswer(MessageAnswer answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

std::vector<RecordingMessageBox::Box> RecordingMessageBox::boxes() const {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

std::vector<std::string> RecordingMessageBox::texts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const Box& box : m_boxes) texts.push_back(box.text);
    return texts;
}

void RecordingMessageBox::clear() {
    std::lock_guard lock(m_mutex);
    m_boxes.clear();
}
