#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/wake_signal.h"

// What the caller of a delivery may steer from outside while it runs.
struct DeliveryControl {
    // Once raised, every wait of the client (connection, sends, the previous connection
    // clearing, the device's close) ends at once and the delivery fails.
    std::shared_ptr<WakeSignal> stop;
    // Told the log line when the client has to wait for the previous connection from
    // port 14902 to clear, so that a terminal can say why nothing happens.
    std::function<void(const std::string& line)> notice;
};
