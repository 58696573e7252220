#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A program (argv[0] looked up in PATH) on a pseudo-terminal, as an operator at a console
// runs it: standard input, output and error are all the terminal.
//
//   Console console({testpaths::kCliBin, "reset", "127.27.2.2"});
//   ASSERT_TRUE(console.waitFor("For security"));
//   console.type("\x03");
//   EXPECT_EQ(console.exitCode(), 2);
class Console {
public:
    explicit Console(std::vector<std::string> argv);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Reads until `needle` occurs after `from` in what the terminal showed.
    bool waitFor(const std::string& needle, std::size_t from = 0,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Keys typed at the terminal ("\x03" is Ctrl-C).
    bool type(const std::string& keys);
    // The exit status once the program has ended (128 + signal when killed), or -1 when it
    // still runs after `timeout`.
    int exitCode(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything the terminal showed so far.
    const std::string& screen() const { return m_screen; }

private:
    // False once the terminal has nothing more to give (EIO after the program ended).
    bool readSome(int waitMs);

    int m_master = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    std::string m_screen;
};
