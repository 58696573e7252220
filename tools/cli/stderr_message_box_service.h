#pragma once

#include <cstdio>
#include <string>

#include "app/message_box_service.h"

// Message boxes of a command-line run: the text goes to standard error. Nobody is
// there to answer a question, so questions get the cautious answer (No, Cancel).
class StderrMessageBoxService final : public MessageBoxService {
public:
    MessageAnswer show(const std::string& text, const std::optional<std::string>&,
                       MessageButtons buttons) override {
        std::fprintf(stderr, "%s%s", text.c_str(),
                     !text.empty() && text.back() == '\n' ? "" : "\n");
        std::fflush(stderr);
        return DeclinedAnswer(buttons);
    }
};
