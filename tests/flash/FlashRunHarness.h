// Runs brenvo-flash in-process against a simulated device (or a platform) the test keeps, and
// compares the device's flash with the sample firmware afterwards.
#pragma once

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FlashCommand.h"
#include "FlashMap.h"
#include "IntelHex.h"

namespace brenvo::flash::test {

inline constexpr std::uint32_t FLASH_BASE = 0x1D000000;
inline constexpr std::uint32_t BOOT_REGION = 16 * 1024;

struct FlashRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::shared_ptr<sim::CSimDevice> device;

    std::vector<std::string> OutLines() const { return Split(out); }
    static std::vector<std::string> Split(const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
};

// `configure` adjusts the simulated device's configuration before it is made.
// `device`, when given, is the simulated device the run uses (a second run on the same one).
inline FlashRun RunInProcess(const std::vector<std::string>& args,
                             std::function<void(sim::SimConfig&)> configure = {},
                             std::shared_ptr<hid::IHidPlatform> platform = nullptr,
                             const std::atomic<bool>* interrupted = nullptr,
                             std::shared_ptr<sim::CSimDevice> device = nullptr) {
    std::ostringstream out;
    std::ostringstream err;
    FlashEnv env;
    env.out = &out;
    env.err = &err;
    env.platform = std::move(platform);
    env.interrupted = interrupted;
    env.makeSimDevice = [&](sim::SimConfig config) {
        if (device) {
            return device;
        }
        if (configure) {
            configure(config);
        }
        return sim::CSimDevice::Create(std::move(config));
    };
    FlashRun run;
    run.exitCode = RunFlash(args, env);
    run.out = out.str();
    run.err = err.str();
    run.device = env.simDevice;
    return run;
}

// The sample firmware's bytes by address, read from its HEX file.
inline const std::map<std::uint32_t, std::uint8_t>& SampleMemory() {
    static const std::map<std::uint32_t, std::uint8_t> memory = [] {
        std::ifstream in(BRENVO_SAMPLE_HEX);
        return ParseIntelHex(in).file.Memory();
    }();
    return memory;
}

// Whether the flash holds the sample firmware.
inline bool HoldsSample(const std::vector<std::uint8_t>& flash) {
    // As a full Erase-Program-Verify leaves it: the sample's bytes, and 0xFF everywhere else in
    // the application flash (another firmware's leftovers are no image held).
    const auto& memory = SampleMemory();
    if (memory.empty() || flash.size() != DEVICE_FLASH.size) {
        return false;
    }
    for (std::uint32_t at = DEVICE_FLASH.bootRegionSize; at < flash.size(); ++at) {
        const auto found = memory.find(DEVICE_FLASH.base + at);
        if (flash[at] != (found == memory.end() ? 0xFF : found->second)) {
            return false;
        }
    }
    return true;
}

// Whether the application's flash is all erased.
inline bool ApplicationErased(const std::vector<std::uint8_t>& flash) {
    for (std::size_t at = BOOT_REGION; at < flash.size(); ++at) {
        if (flash[at] != 0xFF) {
            return false;
        }
    }
    return flash.size() > BOOT_REGION;
}

inline int RequestsOf(const sim::CSimDevice& device, std::uint8_t command) {
    int count = 0;
    for (const auto& request : device.Requests()) {
        count += request[0] == command;
    }
    return count;
}

}  // namespace brenvo::flash::test
