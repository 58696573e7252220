#include "fault_set.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace kvdevice {

namespace {

constexpr std::array<std::pair<const char*, Fault>, 17> kFaultNames{{
    {"no-reply", Fault::NoReply},
    {"other-port", Fault::OtherPort},
    {"truncated-element", Fault::TruncatedElement},
    {"overlong-length", Fault::OverlongLength},
    {"twenty-elements", Fault::TwentyElements},
    {"empty", Fault::Empty},
    {"first-mac", Fault::FirstMac},
    {"oversize", Fault::Oversize},
    {"twice", Fault::Twice},
    {"accept-close", Fault::AcceptClose},
    {"refuse", Fault::Refuse},
    {"late", Fault::Late},
    {"stays-old", Fault::StaysOld},
    {"never-back", Fault::NeverBack},
    {"other-version", Fault::OtherVersion},
    {"slow-fetch", Fault::SlowFetch},
    {"reboots-twice", Fault::RebootsTwice},
}};

}  // namespace

void FaultSet::addNames(const std::string& names) {
    std::size_t pos = 0;
    while (pos <= names.size()) {
        auto comma = names.find(',', pos);
        if (comma == std::string::npos) comma = names.size();
        const std::string name = names.substr(pos, comma - pos);
        pos = comma + 1;
        if (name.empty()) continue;
        if (name == "none") {
            clear();
            continue;
        }
        bool known = false;
        for (const auto& [text, fault] : kFaultNames) {
            if (name == text) {
                add(fault);
                known = true;
            }
        }
        if (!known)
            throw std::invalid_argument("unknown fault \"" + name + "\" (known: " + allNames() +
                                        ")");
    }
}

std::string FaultSet::allNames() {
    std::string all;
    for (const auto& entry : kFaultNames) {
        if (!all.empty()) all += ", ";
        all += entry.first;
    }
    return all + ", none";
}

}  // namespace kvdevice
