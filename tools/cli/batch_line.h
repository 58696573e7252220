#pragma once

#include <nlohmann/json.hpp>
#include <string>

// One target's line of a batch run, as the progress dialog lists it (the address, 17 spaces,
// the status word), taken apart for the json and jsonl forms.
struct BatchLine {
    std::string address;
    std::string message;  // the status word as shown ("Successful."), empty when unknown
    std::string status;   // its stable code ("successful"), empty when unknown

    static BatchLine Parse(const std::string& line);
    bool successful() const;
    // {"address", "status", "message"}.
    nlohmann::ordered_json json() const;
};
