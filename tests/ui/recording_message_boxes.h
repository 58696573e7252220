#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/message_box_service.h"

// Records each box the dialogs show and answers Ok (or the given answer).
class RecordingMessageBoxes final : public MessageBoxService {
public:
    struct Box {
        std::string text;
        std::optional<std::string> caption;
        MessageButtons buttons;
    };

    MessageAnswer show(const std::string& text, const std::optional<std::string>& caption,
                       MessageButtons buttons) override {
        boxes.push_back({text, caption, buttons});
        return buttons == MessageButtons::Ok ? MessageAnswer::Ok : answer;
    }

    std::vector<Box> boxes;
    MessageAnswer answer = MessageAnswer::Yes;
};
