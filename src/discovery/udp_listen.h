#pragma once

class DiscoveryRun;

// The discovery thread's procedure: sends the requests of the run's mode, then hands
// every reply from the device port to the sink until the run is told to stop (or, in
// unicast mode, a receive fails). Returns 0 when the run ended normally, -1 when a step
// failed. Every socket it opened is closed when it returns.
int Udp_Listen(DiscoveryRun& run);
