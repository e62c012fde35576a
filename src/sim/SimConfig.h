// How a simulated device behaves: its identity, its flash, its timing and the faults a test asks
// it to show.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Bytes.h"
#include "FlashMap.h"
#include "Protocol.h"

namespace brenvo::sim {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct SimTiming {
    // Each 64-byte report takes this long each way, as on a full-speed interrupt endpoint.
    microseconds reportInterval{0};
    milliseconds eraseTime{0};
    // Flash programming time per data byte written.
    microseconds programTimePerKiB{0};
    // From leaving one mode until the device is present again in the other.
    milliseconds reenumerationDelay{0};

    // No waiting anywhere: for tests.
    static SimTiming Fast() { return {}; }
    // Close to the real device: for the demo and benchmarks.
    static SimTiming Realistic() {
        return {microseconds(1000), milliseconds(400), microseconds(4000), milliseconds(300)};
    }
};

enum class FaultKind {
    NO_REPLY,        // the request is taken but never answered
    BAD_CRC,         // the reply's CRC is damaged
    LATE_REPLY,      // the reply comes `delay` later than it would
    GARBAGE_BEFORE,  // bytes that are no frame come ahead of the reply in its first report
    SPLIT_AT_DLE,    // the reply is shifted so that a DLE ends one report and its byte starts the
                     // next
    WRONG_COMMAND,   // the reply carries another command byte
    UNPLUG,          // the device goes away on the request, without answering, and stays away
    STAY_AWAY,       // after CMD_ENTER_BOOT or CMD_RUN_APP the device leaves and never comes back
    BLOCK_WRITES,    // the write that completes the request does not return for `delay` (0: ever),
                     // as when the device stops taking reports; the request is taken only then
};

// A fault applies to the `occurrence`-th request with `command` (0: any command); occurrence 0
// applies it to every such request. `delay` is how late a late reply comes, and how long a blocked
// write stays blocked.
struct SimFault {
    FaultKind kind;
    std::uint8_t command = 0;
    int occurrence = 1;
    milliseconds delay{0};
};

struct SimConfig {
    SimTiming timing = SimTiming::Fast();
    bool startInBootloader = false;
    std::uint32_t enterBootGuard = ENTER_BOOT_GUARD;
    std::uint8_t versionMajor = 1;
    std::uint8_t versionMinor = 10;
    std::uint32_t serialWord1 = 0x00000ABC;
    std::uint32_t serialWord2 = 0x00000001;
    // Program flash: the bootloader occupies its first bootRegionSize bytes, which no request can
    // write or erase; the rest is the application's. The device's own map by default, the one the
    // loader checks images against.
    std::uint32_t flashBase = DEVICE_FLASH.base;
    std::uint32_t flashSize = DEVICE_FLASH.size;
    std::uint32_t bootRegionSize = DEVICE_FLASH.bootRegionSize;
    std::vector<SimFault> faults;
    // When set, a CMD_PROGRAM chunk reaches flash only once its programming time is over (when
    // its acknowledgement is due), not when the request arrives, as on a device that writes while
    // the loader waits. A loader that took an earlier acknowledgement for this chunk's would then
    // finish, or verify, before the chunk is in flash. Needs a programming time to mean anything.
    bool writeAfterProgramTime = false;
    // When not empty, the device enumerates but every Open of it fails with this reason (say
    // "Permission denied"), as a device node without access does.
    std::string openFailure;
    // The USB port the device sits on, in both modes.
    std::string port = "sim-1";
    // Its USB serial-number string, the same in both modes; empty: it has none (as the real
    // device's application).
    std::string serialNumber;
    // Its USB product string, the same in both modes; empty: it has none.
    std::string product;
    // Absent at first: it appears (in the mode startInBootloader says) once another device on its
    // bench has been sent into its bootloader, as a device plugged in during a hand-over.
    bool appearsAtHandOver = false;
    // Records already in the application's flash when the device starts (a run of records as
    // CMD_PROGRAM carries them): a device that holds an image before anyone programs it.
    Bytes preloadRecords;
};

}  // namespace brenvo::sim
