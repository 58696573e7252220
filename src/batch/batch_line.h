#pragma once

#include <string>

// A target's line of a batch run split in two: the address, and the status word that
// follows the 17 spaces ("Successful.", "Timeout.", ...). An address from a discovery reply
// may itself hold spaces: the line is split at the status word it ends in.
struct BatchLineParts {
    std::string address;
    std::string status;  // empty when the line ends in no status word
};

BatchLineParts SplitBatchLine(const std::string& line);

// The line's status is "Successful.".
bool IsSuccessfulBatchLine(const std::string& line);
