#include "watch/fleet_event.h"

const char* FleetEventName(FleetEventType type) {
    switch (type) {
        case FleetEventType::Appeared:
            return "appeared";
        case FleetEventType::Changed:
            return "changed";
        case FleetEventType::Offline:
            return "offline";
        case FleetEventType::Back:
            return "back";
        case FleetEventType::Missing:
            return "missing";
        case FleetEventType::Unexpected:
            return "unexpected";
        case FleetEventType::Round:
            return "round";
    }
    return "unknown";
}
