#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

// A fresh directory that a test works in: it becomes the current directory and
// the working directory ($XDG_STATE_HOME), and both are restored and removed after.
class ScopedWorkDir {
public:
    ScopedWorkDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "korvadesk-test-XXXXXX").string();
        // A full disk makes mkdtemp fail: say so rather than build a path from null.
        if (!::mkdtemp(pattern.data())) {
            const int error = errno;
            throw std::system_error(error, std::generic_category(), "mkdtemp " + pattern);
        }
        m_root = pattern;
        m_previousCwd = std::filesystem::current_path();
        if (const char* old = std::getenv("XDG_STATE_HOME")) m_previousState = old;
        m_hadState = std::getenv("XDG_STATE_HOME") != nullptr;
        std::filesystem::current_path(m_root);
        ::setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
    }
    ~ScopedWorkDir() {
        std::error_code ignored;
        std::filesystem::current_path(m_previousCwd, ignored);
        if (m_hadState)
            ::setenv("XDG_STATE_HOME", m_previousState.c_str(), 1);
        else
            ::unsetenv("XDG_STATE_HOME");
        std::filesystem::remove_all(m_root, ignored);
    }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    // Where the working directory lies for this test (it is not created here).
    std::filesystem::path stateDir() const { return m_root / "state" / "korvadesk"; }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void writeFile(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_previousCwd;
    std::string m_previousState;
    bool m_hadState = false;
};
