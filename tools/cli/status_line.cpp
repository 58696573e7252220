#include "output/status_line.h"

#include <unistd.h>

#include <cstdio>

#include "output/cli_output.h"
#include "interrupt.h"

StatusLine::StatusLine() : StatusLine(::isatty(STDERR_FILENO) == 1) {}

StatusLine::StatusLine(bool on) : m_on(on) {}

StatusLine::~StatusLine() {
    clear();
}

void StatusLine::show(const std::string& text) {
    if (!m_on) return;
    std::lock_guard lock(m_mutex);
    if (m_drawn && text == m_text) return;
    if (!m_drawn || text.empty()) {
        eraseLocked();
        m_text = text;
        drawLocked();
        return;
    }
    // Over the old text; what is left of a longer one blanked.
    std::string out = "\r" + text;
    if (m_text.size() > text.size())
        out += std::string(m_text.size() - text.size(), ' ') + "\r" + text;
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
    m_text = text;
}

void StatusLine::clear() {
    if (!m_on) return;
    std::lock_guard lock(m_mutex);
    eraseLocked();
    m_text.clear();
}

bool StatusLine::writeOut(const std::string& text) {
    if (!m_on) return WriteStandardOutput(text);
    std::lock_guard lock(m_mutex);
    eraseLocked();
    const bool written = WriteStandardOutput(text);
    drawLocked();
    return written;
}

void StatusLine::writeErr(const std::string& text) {
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (m_on) {
        lock.lock();
        eraseLocked();
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (m_on) drawLocked();
}

// Blanks over the old text rather than an escape sequence: every terminal knows them.
void StatusLine::eraseLocked() {
    if (!m_drawn) return;
    std::fprintf(stderr, "\r%s\r", std::string(m_text.size(), ' ').c_str());
    std::fflush(stderr);
    m_drawn = false;
    SetStderrLineOpen(false);
}

void StatusLine::drawLocked() {
    if (m_text.empty()) return;
    SetStderrLineOpen(true);
    std::fprintf(stderr, "\r%s", m_text.c_str());
    std::fflush(stderr);
    m_drawn = true;
}
