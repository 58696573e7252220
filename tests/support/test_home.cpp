#include "support/test_home.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

TestHome::TestHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvadesk-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    m_root = pattern;
    ::setenv("HOME", m_root.c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_root / ".local/state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root / ".config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_root / ".local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_root / ".cache").c_str(), 1);
}

TestHome::~TestHome() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}
