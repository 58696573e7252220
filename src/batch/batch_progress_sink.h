#pragma once

#include <string>

// Where a batch run's result lines go: the progress dialog's list (handed to the UI
// thread, the worker waiting until it is shown) or the command line's output.
class BatchProgressSink {
public:
    virtual ~BatchProgressSink() = default;
    // Appends the line and makes it the selected, last line.
    virtual void appendLine(const std::string& line) = 0;
    // A line about the run itself rather than a target (the log could not be written): in
    // the list as well unless the sink has a better place (the command line's error output).
    virtual void warn(const std::string& line) { appendLine(line); }
    // The run is let go: from now on every pending or later call returns at once, and
    // so does whatever else the run waits for on the same hand-off (boxes, table reads).
    virtual void abandon() {}
};
