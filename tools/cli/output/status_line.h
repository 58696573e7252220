#pragma once

#include <mutex>
#include <string>

// One line of progress on standard error that draws itself over, for a person at a
// terminal: only when standard error is a terminal, never into a pipe or a file, never on
// standard output. Output that may share the terminal goes through writeOut / writeErr,
// which take the line away first and draw it again after. Safe from several threads.
class StatusLine {
public:
    StatusLine();  // on when standard error is a terminal
    explicit StatusLine(bool on);
    ~StatusLine();  // the line cleared
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    bool on() const { return m_on; }
    // Draws text as the line (nothing when it is the line already).
    void show(const std::string& text);
    // Takes the line away; show() brings one back.
    void clear();

    // Text (whole lines) to standard output (WriteStandardOutput) or standard error.
    bool writeOut(const std::string& text);
    void writeErr(const std::string& text);

private:
    void eraseLocked();
    void drawLocked();

    const bool m_on;
    std::mutex m_mutex;
    std::string m_text;
    bool m_drawn = false;
};
