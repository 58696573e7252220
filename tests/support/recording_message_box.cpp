#include "support/recording_message_box.h"

MessageAnswer RecordingMessageBox::show(const std::string& text,
                                        const std::optional<std::string>& caption,
                                        MessageButtons buttons) {
    std::lock_guard lock(m_mutex);
    m_shown.push_back({text, caption, buttons});
    return m_answer;
}

std::vector<RecordingMessageBox::Shown> RecordingMessageBox::shown() const {
    std::lock_guard lock(m_mutex);
    return m_shown;
}

std::vector<std::string> RecordingMessageBox::texts() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> texts;
    for (const auto& s : m_shown) texts.push_back(s.text);
    return texts;
}
