#pragma once

#include <optional>
#include <string>

#include "stderr_message_box_service.h"

// Message boxes on standard error, the last one's text kept for the JSON result (the message
// of the outcome). One thread only.
class LastMessageBoxes final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override {
        m_last = text;
        return m_inner.show(text, caption, buttons);
    }
    const std::optional<std::string>& last() const { return m_last; }

private:
    StderrMessageBoxService m_inner;
    std::optional<std::string> m_last;
};
