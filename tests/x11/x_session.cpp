#include "x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kStartWaitMs = 10000;
constexpr int kStopWaitMs = 3000;
XSession* g_current = nullptr;

std::optional<std::string> FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// The child ends with its parent; stdout and stderr go nowhere (keepFd stays open).
pid_t Spawn(const std::vector<std::string>& argv, int keepFd = -1) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
    }
    if (keepFd >= 0) ::fcntl(keepFd, F_SETFD, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

bool ChildAlive(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

using Clock = std::chrono::steady_clock;

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// The property's values as 32-bit items; nullopt when the window has no such property.
std::optional<std::vector<std::uint32_t>> Property32(xcb_connection_t* connection,
                                                     xcb_window_t window, xcb_atom_t name) {
    auto cookie = xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> values;
    if (reply->type != XCB_ATOM_NONE) {
        const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        const int count = reply->format == 32 ? xcb_get_property_value_length(reply) / 4 : 0;
        values.emplace(items, items + count);
    }
    std::free(reply);
    return values;
}

// Openbox announces itself on the root window at the start of its startup and reads the
// events that came meanwhile into a queue of its own, which its main loop does not look
// at: a window mapped then waits unmanaged until some further event reaches Openbox. So
// the window manager counts as ready once a window mapped after the announcement is
// managed; until then each round changes a property on the root window, an event that
// wakes it. The window goes again before the tests start.
bool ManagesNewWindows(const std::string& display, pid_t windowManager,
                       Clock::time_point deadline) {
    int screenNumber = 0;
    XcbConnection connection(xcb_connect(display.c_str(), &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) return false;
    xcb_connection_t* c = connection.get();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.data) return false;
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t wmState = InternAtom(c, "WM_STATE");
    const xcb_atom_t clientList = InternAtom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t nudge = InternAtom(c, "_KORVADESK_TEST_NUDGE");

    const xcb_window_t probe = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
    xcb_map_window(c, probe);
    xcb_flush(c);
    bool managed = false;
    std::uint32_t round = 0;
    while (Clock::now() < deadline && ChildAlive(windowManager)) {
        if (Property32(c, probe, wmState)) {
            managed = true;
            break;
        }
        ++round;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, nudge, XCB_ATOM_CARDINAL, 32, 1,
                            &round);
        xcb_flush(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xcb_delete_property(c, root, nudge);
    xcb_destroy_window(c, probe);
    xcb_flush(c);
    if (!managed) return false;
    // Gone from the window manager's list too, so no test meets it (nor its focus).
    while (Clock::now() < deadline && ChildAlive(windowManager)) {
        const auto clients = Property32(c, root, clientList);
        if (!clients || std::find(clients->begin(), clients->end(), probe) == clients->end())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

XSession* CurrentXSession() {
    return g_current;
}

void SetCurrentXSession(XSession* session) {
    g_current = session;
}

XSession::XSession() {
    if (startServer() && !startWindowManager()) {
        stop(m_server);
        m_display.reset();
    }
}

XSession::~XSession() {
    stop(m_windowManager);
    stop(m_server);
}

std::string XSession::display() const {
    if (!m_display) return {};
    std::string name = ":";
    return name += std::to_string(*m_display);
}

bool XSession::startServer() {
    const auto xvfb = FindProgram("Xvfb");
    if (!xvfb) {
        m_whyNot = "Xvfb is not installed (package xvfb; scripts/install-deps.sh installs it)";
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_whyNot = "no pipe for Xvfb's display number";
        return false;
    }
    // -displayfd: the server takes the first free display number and writes it there.
    m_server = Spawn({*xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                      "-nolisten", "tcp"},
                     fds[1]);
    ::close(fds[1]);
    std::string number;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (number.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) != 1) break;
        char buffer[16];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, std::size_t(got));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        m_whyNot = "Xvfb did not start";
        return false;
    }
    m_display = std::atoi(number.c_str());
    return true;
}

bool XSession::startWindowManager() {
    const auto openbox = FindProgram("openbox");
    if (!openbox) {
        m_whyNot = "openbox is not installed (scripts/install-deps.sh installs it)";
        return false;
    }
    const std::string display = this->display();
    ::setenv("DISPLAY", display.c_str(), 1);
    m_windowManager = Spawn({*openbox, "--sm-disable"});
    // First it announces itself on the root window (EWMH), then it must manage a window.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    XPropertyReader reader(display);
    bool announced = false;
    while (!announced && Clock::now() < deadline && ChildAlive(m_windowManager)) {
        announced = reader.connected() &&
                    reader.property(reader.rootWindow(), "_NET_SUPPORTING_WM_CHECK").has_value();
        if (!announced) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (announced && ManagesNewWindows(display, m_windowManager, deadline)) return true;
    m_whyNot = "openbox did not start on " + display;
    return false;
}

void XSession::stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMs);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

XPropertyReader::XPropertyReader(const std::string& display) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screenNumber);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    m_root = screens.data ? screens.data->root : 0;
}

XPropertyReader::~XPropertyReader() {
    if (m_connection) xcb_disconnect(m_connection);
}

xcb_atom_t XPropertyReader::atom(const std::string& name) {
    auto cookie = xcb_intern_atom(m_connection, 0, std::uint16_t(name.size()), name.c_str());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

std::optional<std::string> XPropertyReader::property(xcb_window_t window, const std::string& name) {
    if (!m_connection) return std::nullopt;
    auto cookie =
        xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(m_connection, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::optional<std::string> value;
    if (reply->type != XCB_ATOM_NONE) {
        const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
        const int length = xcb_get_property_value_length(reply);
        value = std::string(bytes, bytes + length);
    }
    std::free(reply);
    return value;
}

xcb_window_t XPropertyReader::activeWindow() {
    const auto value = property(m_root, "_NET_ACTIVE_WINDOW");
    if (!value || value->size() < sizeof(xcb_window_t)) return 0;
    xcb_window_t window = 0;
    std::memcpy(&window, value->data(), sizeof window);
    return window;
}

xcb_window_t XPropertyReader::inputFocus() {
    if (!m_connection) return 0;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
}

xcb_window_t XPropertyReader::mapProbeWindow() {
    const xcb_window_t window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
    return window;
}

void XPropertyReader::destroyWindow(xcb_window_t window) {
    xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
}

void XPropertyReader::touchRoot() {
    const std::uint32_t value = 1;
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom("_X_SESSION_WAKE"),
                        XCB_ATOM_CARDINAL, 32, 1, &value);
    xcb_flush(m_connection);
}

bool XPropertyReader::viewable(xcb_window_t window) {
    if (!m_connection) return false;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

std::vector<xcb_atom_t> XPropertyReader::atoms(xcb_window_t window, const std::string& name) {
    std::vector<xcb_atom_t> out;
    const std::optional<std::string> value = property(window, name);
    if (!value) return out;
    out.resize(value->size() / sizeof(xcb_atom_t));
    if (!out.empty()) std::memcpy(out.data(), value->data(), out.size() * sizeof(xcb_atom_t));
    return out;
}

void XPropertyReader::sendClientMessage(xcb_window_t window, const std::string& type,
                                        const std::array<std::uint32_t, 5>& data, bool toRoot) {
    if (!m_connection) return;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(type);
    for (std::size_t i = 0; i < data.size(); ++i) message.data.data32[i] = data[i];
    const xcb_window_t destination = toRoot ? m_root : window;
    const std::uint32_t mask =
        toRoot ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
               : XCB_EVENT_MASK_NO_EVENT;
    xcb_send_event(m_connection, 0, destination, mask, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
}
