// brenvo-sim-uhid's command line, parsed with CLI11 into plain settings.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "SimConfig.h"

namespace brenvo::simuhid {

inline constexpr const char* TOOL_NAME = "brenvo-sim-uhid";
inline constexpr const char* DEFAULT_SERIAL = "SIM0001";
inline constexpr const char* DEFAULT_PRODUCT = "Brenvo USB Audio (simulated)";
inline constexpr int MAX_DEVICES = 16;

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // no uhid, or the device could not be kept up
inline constexpr int EXIT_USAGE = 2;   // the command line, the flash file or the preload image

struct SimUhidOptions {
    std::string flashFile;  // empty: the flash lives only as long as the process
    std::string preload;    // an image the device holds when it starts without a flash file
    std::vector<sim::SimFault> faults;                             // for every device
    std::map<std::string, std::vector<sim::SimFault>> portFaults;  // PORT=KIND: one device's
    std::string serial = DEFAULT_SERIAL;
    std::string product = DEFAULT_PRODUCT;
    bool bootloader = false;
    bool realistic = true;
    int devices = 1;
};

struct SimUhidParse {
    SimUhidOptions options;
    // -1: go on and run; otherwise the exit code to end with (help, version, a usage error, which
    // has been written to `err`).
    int exitCode = -1;
};

SimUhidParse ParseSimUhidOptions(const std::vector<std::string>& args, std::ostream& out,
                                 std::ostream& err);

// Device `index` (1 ... devices) of several: its port ("sim-2"), serial ("SERIAL-2") and flash
// file ("FILE-2"). A single device takes the serial and the file as they are given.
std::string DevicePort(int index);
std::string DeviceSerial(const SimUhidOptions& options, int index);
std::string DeviceFlashFile(const SimUhidOptions& options, int index);

}  // namespace brenvo::simuhid
