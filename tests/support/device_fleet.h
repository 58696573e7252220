#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// Runs korvadesk-device for the length of a test:
//
//   DeviceFleet fleet("127.5.0.2-127.5.0.9", {"--fault", "twice"});
//   ... talk to 127.5.0.2:14901 ...
//   auto streams = fleet.upgradeStreams("127.5.0.2");   // waits briefly for the first one
//
// The constructor returns once every device socket is bound (the device's ready line)
// and throws std::runtime_error with the device's error output when it does not start.
// The device records into a fresh directory that the fleet owns and removes (unless
// told not to).
// The destructor stops the device (SIGTERM, then SIGKILL after a bound); the device also
// ends by itself when the test process dies.
struct DeviceFleetOptions {
    std::string netns;  // run inside this network namespace (ip netns exec NAME ...)
    std::chrono::milliseconds readyTimeout{10000};
    // false: the device records nothing, for a benchmark that reads no record; writing
    // the request counts of thousands of devices pauses a device's replies for tens of ms.
    bool record = true;
};

class DeviceFleet {
public:
    using Options = DeviceFleetOptions;

    // addresses as --addresses takes them ("127.5.0.2-127.5.0.9,127.5.1.1");
    // extraArgs go to the device unchanged ({"--fault", "late", "--late-ms", "300"}).
    explicit DeviceFleet(std::string addresses, std::vector<std::string> extraArgs = {},
                         Options options = {});
    ~DeviceFleet();
    DeviceFleet(const DeviceFleet&) = delete;
    DeviceFleet& operator=(const DeviceFleet&) = delete;

    const std::filesystem::path& recordDir() const { return m_recordDir; }
    const std::string& readyLine() const { return m_readyLine; }
    pid_t pid() const { return m_pid; }

    // The upgrade connections a device received, each its raw stream byte for byte, in
    // connection order. Waits up to `wait` until at least minCount are there.
    std::vector<std::string> upgradeStreams(
        const std::string& address, std::size_t minCount = 1,
        std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const;
    // The sender ("127.0.0.1:14902") of each upgrade connection a device received, in the
    // order the connections ended. Waits up to `wait` until at least minCount are there.
    std::vector<std::string> upgradeSenders(
        const std::string& address, std::size_t minCount = 1,
        std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const;
    // The reset datagrams a device received ("KVDREQFIRST", "KVDREQSECOND"), in order.
    // Waits up to `wait` until at least minCount are there.
    std::vector<std::string> resetDatagrams(
        const std::string& address, std::size_t minCount = 1,
        std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const;
    // The same with the sender of each.
    struct ResetDatagram {
        std::string payload;
        std::string fromAddress;
        unsigned fromPort = 0;
    };
    std::vector<ResetDatagram> resetDatagramsWithSenders(
        const std::string& address, std::size_t minCount = 1,
        std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const;
    // Upgrade mode (--upgrade): one line per configuration once its download ended, as
    // fetch.log has it ("upgrade-1 ok bytes=N sha256=HEX server=A file=F", "upgrade-1 failed
    // reason=WORD ..."). Waits up to `wait` until at least minCount are there.
    std::vector<std::string> fetchResults(
        const std::string& address, std::size_t minCount = 1,
        std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const;
    // The bytes the device downloaded for its upgrade connection n (empty when none).
    std::string fetchedBytes(const std::string& address, unsigned number) const;
    // Its state changes ("fetching upgrade-1", "rebooting 3000", "up 2.0.0", "gone",
    // "failed upgrade-1 WORD") with when they happened. Waits as above.
    struct StateEvent {
        std::chrono::steady_clock::time_point at;
        std::string event;
    };
    std::vector<StateEvent> stateEvents(
        const std::string& address, std::size_t minCount = 1,
        std::chrono::milliseconds wait = std::chrono::milliseconds(3000)) const;
    // Discovery requests a device received so far (its count file lags up to 100 ms).
    unsigned discoveryRequests(const std::string& address) const;
    // One flush of the count files and a margin: a request that a device had received
    // when one count showed is in every count by this time.
    static constexpr std::chrono::milliseconds kCountFlushLag{150};
    // With the device's --record-getall: every discovery request it received (also while
    // silent), when and from where ("127.0.0.1:40312"), in order.
    struct DiscoveryRequest {
        std::chrono::steady_clock::time_point at;
        std::string from;
    };
    std::vector<DiscoveryRequest> discoveryLog(const std::string& address) const;

    // What the device wrote to standard error so far.
    std::string errorOutput() const;

    // Stops the device now (as the destructor does); returns its exit status as waitpid gives it.
    int stop();

private:
    std::filesystem::path m_root;
    std::filesystem::path m_recordDir;
    std::string m_readyLine;
    pid_t m_pid = -1;
    int m_stdinWrite = -1;  // closing it tells the device to end
    int m_status = 0;
};
