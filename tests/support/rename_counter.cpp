#include "support/rename_counter.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

RenameCounter::RenameCounter(const std::filesystem::path& folder, std::string name)
    : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), m_name(std::move(name)) {
    EXPECT_TRUE(m_fd.valid());
    // The "from" side too, though only renames onto the name count: it carries the
    // temporary's own name, and so keeps two renames onto the name from reading as one
    // (inotify merges an event into an identical one still unread).
    EXPECT_GE(::inotify_add_watch(m_fd.get(), folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
}

int RenameCounter::count() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(m_fd.get(), buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_MOVED_TO) && event->len > 0 && m_name == event->name) ++m_count;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return m_count;
}
