#pragma once

#include <string>

#include "ui/platform/web_page_launcher.h"

// A launcher for windows under test: no browser starts.
class NoLauncher final : public WebPageLauncher {
public:
    void launch(const std::string&) override {}
};
