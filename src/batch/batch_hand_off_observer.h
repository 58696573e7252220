#pragma once

#include <string>

// Told of every target a batch run reaches, as soon as it is done with it: handed its
// configuration or not. Called on the worker, also for a target whose line a Stop keeps
// from being shown (its device may still have taken the configuration).
class BatchHandOffObserver {
public:
    virtual ~BatchHandOffObserver() = default;
    virtual void reached(const std::string& target, bool delivered) = 0;
};
