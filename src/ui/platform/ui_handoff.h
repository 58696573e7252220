#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QThread;

// The one way a worker hands a step to the UI thread (over a queued invokeMethod).
// One instance serves one worker run. Once abandoned, every pending and later
// step is dropped and a worker waiting in run() returns at once, so the UI thread
// may wait for that worker without a deadlock.
//
// A step must own what it uses (capture by value): after abandon() the worker may
// leave while its step is still queued. The hand-off abandons itself when its
// receiver is destroyed.
class UiHandoff {
public:
    // receiver lives on the UI thread; steps run in its context.
    explicit UiHandoff(QObject* receiver);
    ~UiHandoff();

    UiHandoff(const UiHandoff&) = delete;
    UiHandoff& operator=(const UiHandoff&) = delete;

    // Queues the step and returns at once.
    void post(std::function<void()> step);

    // Runs the step on the UI thread and waits until it has run. On the UI thread
    // itself the step runs inline. False when the step was dropped.
    bool run(std::function<void()> step);

    // Drops every pending and later step and releases waiting workers. Any thread.
    void abandon();
    bool abandoned() const;

    bool onUiThread() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
