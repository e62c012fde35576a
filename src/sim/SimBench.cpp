/*
 * Builds a set of simulated devices and presents them as one HID platform, passing each call on to
 * the devices. Configurations are derived from a shared base plus the device's index, so they do
 * not depend on how many devices there are. The device list is fixed at construction, which lets
 * subscriptions pair tokens with devices by position. The mutex guards only the subscription table
 * and is not held while a device is called.
 */
#include "SimBench.h"

#include <algorithm>

namespace brenvo::sim {
namespace {

// SplitMix64: a small generator whose numbers are the same with every compiler and library, so
// that a seed means the same bench everywhere.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

}  // namespace

std::string BenchPort(int index) {
    return "sim-" + std::to_string(index);
}

SimConfig BenchDeviceConfig(const SimBenchConfig& bench, int index) {
    SimConfig config = bench.base;
    config.port = BenchPort(index);
    config.serialWord2 = static_cast<std::uint32_t>(index);
    // A fraction in [0, 1) from the seed and the index alone, whatever the other devices are.
    const double share =
        static_cast<double>(Mix(bench.seed ^ Mix(static_cast<std::uint64_t>(index))) >> 11) /
        9007199254740992.0;  // 2^53
    // The shift by 11 leaves 53 bits, which a double holds exactly, so share stays below 1. A
    // share of 0.5 with a spread of 1500 ms adds 750 ms to the base delay; fractions of a
    // millisecond are cut off.
    config.timing.reenumerationDelay +=
        milliseconds(static_cast<long>(share * static_cast<double>(bench.delaySpread.count())));
    if (bench.appearAtHandOver.count(config.port) != 0) {
        config.appearsAtHandOver = true;
        config.startInBootloader = true;
    }
    const auto aimed = bench.faultsByPort.find(config.port);
    if (aimed != bench.faultsByPort.end()) {
        config.faults.insert(config.faults.end(), aimed->second.begin(), aimed->second.end());
    }
    return config;
}

std::shared_ptr<CSimBench> CSimBench::Create(const SimBenchConfig& config) {
    std::vector<SimConfig> devices;
    // Indices start at 1 to match the port names; a count of zero or less gives an empty bench.
    for (int index = 1; index <= config.devices; ++index) {
        devices.push_back(BenchDeviceConfig(config, index));
    }
    return Of(devices);
}

std::shared_ptr<CSimBench> CSimBench::Of(const std::vector<SimConfig>& configs) {
    auto numbers = std::make_shared<SimNodeNumbers>();
    std::vector<std::shared_ptr<CSimDevice>> devices;
    for (const SimConfig& config : configs) {
        devices.push_back(CSimDevice::Create(config, numbers));
    }
    // The constructor is private, out of reach of std::make_shared, hence the plain new.
    return std::shared_ptr<CSimBench>(new CSimBench(std::move(devices)));
}

std::vector<hid::HidInterfaceInfo> CSimBench::Enumerate() {
    // Late devices are plugged in from here, so they appear only when someone enumerates. This
    // runs before the listing, and over the whole bench first, so a device can be brought in by
    // one that stands after it.
    const bool handedOver = std::any_of(m_devices.begin(), m_devices.end(), [](const auto& device) {
        return device->WasSentToBootloader();
    });
    if (handedOver) {
        for (const auto& device : m_devices) {
            if (device->AppearsAtHandOver()) {
                device->PlugIn();
            }
        }
    }
    std::vector<hid::HidInterfaceInfo> present;
    for (const auto& device : m_devices) {
        for (hid::HidInterfaceInfo& info : device->Enumerate()) {
            present.push_back(std::move(info));
        }
    }
    return present;
}

std::shared_ptr<hid::IHidDevice> CSimBench::Open(const std::string& path,
                                                 hid::HidOpenFailure* failure) {
    for (const auto& device : m_devices) {
        // An empty path matches no device, even one whose own path is empty.
        if (!path.empty() && device->Path() == path) {
            return device->Open(path, failure);
        }
    }
    if (failure != nullptr) {
        *failure = {"No such file or directory", false};
    }
    return nullptr;
}

std::uint64_t CSimBench::Subscribe(hid::RemovalReceiver receiver) {
    std::vector<std::uint64_t> tokens;
    for (const auto& device : m_devices) {
        tokens.push_back(device->Subscribe(receiver));
    }
    std::lock_guard lock(m_mutex);
    // Tokens are stored in device order, as Unsubscribe needs. The counter is raised before use,
    // so the first token is 1.
    m_subscriptions.emplace(++m_lastToken, std::move(tokens));
    return m_lastToken;
}

void CSimBench::Unsubscribe(std::uint64_t token) {
    std::vector<std::uint64_t> tokens;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_subscriptions.find(token);
        if (it == m_subscriptions.end()) {
            return;
        }
        // Taken out of the table under the lock, so of two calls with the same token only one
        // reaches the devices; the other finds nothing and returns.
        tokens = std::move(it->second);
        m_subscriptions.erase(it);
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        m_devices[i]->Unsubscribe(tokens[i]);
    }
}

std::shared_ptr<CSimDevice> CSimBench::Device(const std::string& port) const {
    for (const auto& device : m_devices) {
        if (device->Port() == port) {
            return device;
        }
    }
    return nullptr;
}

}  // namespace brenvo::sim
