/*
 * Composes the log lines that carry values. Lines made only of numbers are formatted into fixed
 * stack buffers, which snprintf never overruns; lines holding paths, ports or reasons are joined
 * as strings, since their length is open.
 */
#include "LogTexts.h"

#include <cstdio>

namespace brenvo::ui {

std::string SerialNumberLine(std::uint32_t word1, std::uint32_t word2) {
    char line[64];
    // Words 0x1A and 0xFF print as "1a-ff".
    std::snprintf(line, sizeof line, "Device serial number: %x-%x", static_cast<unsigned>(word1),
                  static_cast<unsigned>(word2));
    return line;
}

std::string BootloaderVersionLine(std::int8_t major, std::int8_t minor) {
    char line[64];
    // The bytes are promoted to int with their sign, so a byte of 0xFF prints as -1.
    std::snprintf(line, sizeof line, "Bootloader version: %d.%d", major, minor);
    return line;
}

std::string UnopenableDeviceLine(const std::string& path, const std::string& reason, bool inUse) {
    if (inUse) {
        return "Device found at " + path + " but it cannot be opened: " + reason +
               ". Let that loader finish, or close it, and start again";
    }
    return "Device found at " + path + " but it cannot be opened: " + reason +
           ". Give this user access to it (install the udev rule, see README) and plug it in again";
}

std::string FlashDiffersLine(std::uint32_t address, std::uint32_t length) {
    char line[128];
    // The second address is the last byte inside the window: address 0x1000 with length 0x400
    // prints 0x00001000..0x000013FF. The length must not be zero, or the end would fall before the
    // start.
    std::snprintf(line, sizeof line,
                  "The flash at 0x%08X..0x%08X differs from what the image leaves there",
                  static_cast<unsigned>(address), static_cast<unsigned>(address + length - 1));
    return line;
}

std::string SweepStoppedLine(std::uint32_t address) {
    char line[160];
    // OnWindowVerified passes on the start of the window at which the sweep stopped; that window
    // itself still matched.
    std::snprintf(line, sizeof line,
                  "The flash was compared only up to 0x%08X: the device answered too slowly to "
                  "compare all of it in 20 s",
                  static_cast<unsigned>(address));
    return line;
}

std::string PinnedPortLine(const std::string& port) {
    return "Using only the device on port " + port;
}

std::string SeveralDevicesLine(const std::vector<std::string>& seen, const std::string& taken) {
    std::string line = "Several devices present (";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The separator goes ahead of every entry but the first, so none trails before the
        // bracket.
        line += (i == 0 ? "" : ", ") + seen[i];
    }
    return line + "): taking the one on " + taken + "; start with --port PORT to choose";
}

std::string OtherBootloaderLine(const std::string& place, const std::string& sentPlace) {
    return "Another device's bootloader is on " + place +
           ": left alone; waiting for the one sent into its bootloader (" + sentPlace + ")";
}

}  // namespace brenvo::ui
