#pragma once

#include <string>

#include "batch/batch_target_result.h"

// Where a batch run's results go: the progress dialog's list (handed to the UI thread, the
// worker waiting until it is shown) or the command line's output.
class BatchProgressSink {
public:
    virtual ~BatchProgressSink() = default;
    // One target's result: its line (result.line()) is appended and made the selected, last
    // line of the list.
    virtual void appendResult(const BatchTargetResult& result) = 0;
    // A line about the run itself rather than a target (the log could not be written), for
    // the list or, where the sink has a better place, the command line's error output.
    virtual void warn(const std::string& line) = 0;
    // The run is let go: from now on every pending or later call returns at once, and
    // so does whatever else the run waits for on the same hand-off (boxes, table reads).
    virtual void abandon() {}
};
