#pragma once

#include <filesystem>

// A home of the test process's own: HOME and the XDG folders point into a fresh temporary
// folder, removed when the object goes, so that a test which does not set up a folder of
// its own writes there and never into the home of the user who runs the suite.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }

private:
    std::filesystem::path m_root;
};
