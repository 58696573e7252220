#pragma once

#include <optional>
#include <string>

// The buttons a message box offers. Yes/No boxes carry a question icon.
enum class MessageButtons { Ok, YesNo, OkCancel };

enum class MessageAnswer { Ok, Cancel, Yes, No };

// How core asks a person something. The UI shows a real box (on the UI thread,
// also when a worker asks); tests record the text; the CLI writes to stderr.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;

    // A caption of std::nullopt means the default caption: the program's own name.
    virtual MessageAnswer show(const std::string& text,
                               const std::optional<std::string>& caption = std::nullopt,
                               MessageButtons buttons = MessageButtons::Ok) = 0;
};

// The answer a box gives when nobody could answer it: the cautious one (No, Cancel).
inline MessageAnswer DeclinedAnswer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::YesNo:
            return MessageAnswer::No;
        case MessageButtons::OkCancel:
            return MessageAnswer::Cancel;
        case MessageButtons::Ok:
            break;
    }
    return MessageAnswer::Ok;
}
