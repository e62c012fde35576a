// A bench of simulated devices on one host: N devices on ports sim-1 ... sim-N behind one HID
// platform, as a USB bus shows them. Each device takes its own time to come back in its other
// mode, drawn from a seed, so that their bootloaders appear in an order of their own and only
// following a device by its port finds the right one.
//
// A device's behaviour depends only on the bench's configuration and its place on the bench: a
// process that builds the same bench (same count, seed and options) sees device sim-2 behave
// exactly as any other process sees it. That is what lets one process per device work on "the
// same" simulated bench, although a simulated device lives inside one process.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SimDevice.h"

namespace brenvo::sim {

// The spread of a bench's re-enumeration delays as brenvo-flash sets it for several devices: in
// realistic timing, and in fast timing (still enough to mix up the order of their bootloaders).
inline constexpr milliseconds DELAY_SPREAD_REALISTIC{1500};
inline constexpr milliseconds DELAY_SPREAD_FAST{150};

struct SimBenchConfig {
    int devices = 1;
    std::uint64_t seed = 1;
    // What every device shares: timing, flash, preloaded records, faults aimed at all of them.
    // Its port is replaced by the device's own.
    SimConfig base;
    // Each device's re-enumeration takes the base's delay plus a share of this, drawn from the
    // seed for that device.
    milliseconds delaySpread{0};
    // Faults aimed at one device, by port, on top of the base's.
    std::map<std::string, std::vector<SimFault>> faultsByPort;
    // The ports whose device is absent at first and appears in its bootloader once another one
    // is sent into its bootloader (SimConfig::appearsAtHandOver).
    std::set<std::string> appearAtHandOver;
};

// "sim-1" for the first device (index 1), and so on.
std::string BenchPort(int index);

// The configuration of the device at `index` (1 ... devices): its port, its serial number (the
// second word is its index), its re-enumeration delay and its faults.
SimConfig BenchDeviceConfig(const SimBenchConfig& bench, int index);

class CSimBench final : public hid::IHidPlatform {
public:
    static std::shared_ptr<CSimBench> Create(const SimBenchConfig& config);
    // A bench of exactly these devices, in this order (each with its own port): for tests that
    // set every device's behaviour themselves.
    static std::shared_ptr<CSimBench> Of(const std::vector<SimConfig>& devices);

    bool IsAvailable() const override { return true; }
    // Every present device's interface, in the order of the ports.
    std::vector<hid::HidInterfaceInfo> Enumerate() override;
    std::shared_ptr<hid::IHidDevice> Open(const std::string& path,
                                          hid::HidOpenFailure* failure) override;
    std::uint64_t Subscribe(hid::RemovalReceiver receiver) override;
    void Unsubscribe(std::uint64_t token) override;

    const std::vector<std::shared_ptr<CSimDevice>>& Devices() const { return m_devices; }
    // The device on `port`; null when the bench has none there.
    std::shared_ptr<CSimDevice> Device(const std::string& port) const;

private:
    explicit CSimBench(std::vector<std::shared_ptr<CSimDevice>> devices)
        : m_devices(std::move(devices)) {}

    const std::vector<std::shared_ptr<CSimDevice>> m_devices;
    std::mutex m_mutex;
    // The bench's token to each device's token, in the order of m_devices.
    std::map<std::uint64_t, std::vector<std::uint64_t>> m_subscriptions;
    std::uint64_t m_lastToken = 0;
};

}  // namespace brenvo::sim
