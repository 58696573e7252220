#include "ui/platform/ui_handoff.h"

#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>

// Qt's event queue is locked inside Qt, out of the thread sanitizer's sight: tell it
// that posting a step happens before the step runs.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
namespace {
char g_postedStep;
char g_ranStep;
}  // namespace
#define HANDOFF_POSTED() __tsan_release(&g_postedStep)
#define HANDOFF_DELIVERED() __tsan_acquire(&g_postedStep)
// Qt's reference count decides which thread destroys a posted step: the worker's, once
// the UI thread has run it and let go first.
#define HANDOFF_RAN() __tsan_release(&g_ranStep)
#define HANDOFF_DISPOSED() __tsan_acquire(&g_ranStep)

// Qt itself is not built with the sanitizer: what its code does through intercepted
// calls (its event queue, the offscreen platform's GUI thread pool, the X11 platform's
// event reader thread and the GLib loop under it) is not ours to check. Xlib's locks are
// taken inside Xlib and released by its extensions, out of the sanitizer's sight.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libQt6Core.so.6\n"
           "called_from_lib:libQt6Gui.so.6\n"
           "called_from_lib:libQt6Widgets.so.6\n"
           "called_from_lib:libQt6XcbQpa.so.6\n"
           "called_from_lib:libxcb.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "mutex:libX11.so.6\n";
}
// QProcess forks the threaded process and the child only runs up to its exec; by default
// the sanitizer ends such a child before the exec.
extern "C" const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#else
#define HANDOFF_POSTED() (void)0
#define HANDOFF_DELIVERED() (void)0
#define HANDOFF_RAN() (void)0
#define HANDOFF_DISPOSED() (void)0
#endif

namespace {
// The queued functor: marks itself posted once Qt has moved it into its slot object,
// and delivered before the UI thread reads anything it holds.
template <typename Fn>
struct QueuedStep {
    explicit QueuedStep(Fn f) : fn(std::move(f)) {}
    QueuedStep(QueuedStep&& other) noexcept : fn(std::move(other.fn)) { HANDOFF_POSTED(); }
    QueuedStep(const QueuedStep& other) : fn(other.fn) { HANDOFF_POSTED(); }
    ~QueuedStep() { HANDOFF_DISPOSED(); }
    void operator()() {
        HANDOFF_DELIVERED();
        fn();
        HANDOFF_RAN();
    }
    Fn fn;
};

template <typename Fn>
void Queue(QObject* receiver, Fn fn) {
    QMetaObject::invokeMethod(receiver, QueuedStep<Fn>(std::move(fn)), Qt::QueuedConnection);
}
}  // namespace

// Shared by the hand-off and every queued step, so a step may outlive both the
// worker that queued it and the UiHandoff object.
struct UiHandoff::State {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> abandoned{false};
    QObject* receiver = nullptr;  // never posted to once abandoned
    QThread* uiThread = nullptr;
};

namespace {
// Marks a blocking step finished when its last copy goes, whether it ran or Qt
// discarded it with its receiver.
struct Completion {
    bool finished = false;
    bool ran = false;
};

struct CompletionGuard {
    CompletionGuard(std::shared_ptr<void> keepAlive, std::mutex* m, std::condition_variable* c,
                    std::shared_ptr<Completion> done)
        : state(std::move(keepAlive)), mutex(m), changed(c), completion(std::move(done)) {}
    CompletionGuard(const CompletionGuard&) = delete;
    CompletionGuard& operator=(const CompletionGuard&) = delete;

    std::shared_ptr<void> state;  // keeps mutex and condition alive
    std::mutex* mutex;
    std::condition_variable* changed;
    std::shared_ptr<Completion> completion;
    ~CompletionGuard() {
        std::lock_guard lock(*mutex);
        completion->finished = true;
        changed->notify_all();
    }
};
}  // namespace

UiHandoff::UiHandoff(QObject* receiver) : m_state(std::make_shared<State>()) {
    m_state->receiver = receiver;
    m_state->uiThread = receiver->thread();
    // A receiver that goes first (a dialog that closes while its worker runs) takes its
    // hand-offs with it: nothing is posted to it again and waiting workers are released.
    // Weak: the receiver must not keep the state of a gone hand-off alive.
    std::weak_ptr<State> weak = m_state;
    QObject::connect(receiver, &QObject::destroyed, [weak] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->abandoned = true;
            state->changed.notify_all();
        }
    });
}

UiHandoff::~UiHandoff() {
    abandon();
}

void UiHandoff::abandon() {
    std::lock_guard lock(m_state->mutex);
    m_state->abandoned = true;
    m_state->changed.notify_all();
}

bool UiHandoff::abandoned() const {
    return m_state->abandoned.load();
}

bool UiHandoff::onUiThread() const {
    return QThread::currentThread() == m_state->uiThread;
}

void UiHandoff::post(std::function<void()> step) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->abandoned) return;
    Queue(m_state->receiver, [step = std::move(step), state = m_state]() {
        if (!state->abandoned) step();
    });
}

bool UiHandoff::run(std::function<void()> step) {
    if (abandoned()) return false;
    if (onUiThread()) {
        step();
        return true;
    }
    auto completion = std::make_shared<Completion>();
    std::unique_lock lock(m_state->mutex);
    if (m_state->abandoned) return false;
    auto guard =
        std::make_shared<CompletionGuard>(m_state, &m_state->mutex, &m_state->changed, completion);
    Queue(m_state->receiver,
          [step = std::move(step), state = m_state, guard = std::move(guard), completion]() {
              if (state->abandoned) return;
              {
                  std::lock_guard lock(state->mutex);
                  completion->ran = true;
              }
              step();
          });
    m_state->changed.wait(lock, [&] { return completion->finished || m_state->abandoned; });
    return completion->finished && completion->ran;
}
