#pragma once

#include <string>

// The scan settings a discovery run reads when it starts. Before setup.ini has
// been read the mode is broadcast.
struct ScanSettings {
    int broadcast = 1;
    int unicast = 0;
    std::string StartIP;
    std::string EndIP;
    std::string LOCALIP_INTERFACE;  // the scan interface; empty when none was chosen
};
