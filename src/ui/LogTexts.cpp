#include "LogTexts.h"

#include <cstdio>

namespace brenvo::ui {

std::string SerialNumberLine(std::uint32_t word1, std::uint32_t word2) {
    char line[64];
    std::snprintf(line, sizeof line, "Device serial number: %x-%x", static_cast<unsigned>(word1),
                  static_cast<unsigned>(word2));
    return line;
}

std::string BootloaderVersionLine(std::int8_t major, std::int8_t minor) {
    char line[64];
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

std::string PinnedPortLine(const std::string& port) {
    return "Using only the device on port " + port;
}

std::string SeveralDevicesLine(const std::vector<std::string>& seen, const std::string& taken) {
    std::string line = "Several devices present (";
    for (std::size_t i = 0; i < seen.size(); ++i) {
        line += (i == 0 ? "" : ", ") + seen[i];
    }
    return line + "): taking the one on " + taken + "; start with --port PORT to choose";
}

std::string OtherBootloaderLine(const std::string& place, const std::string& sentPlace) {
    return "Another device's bootloader is on " + place +
           ": left alone; waiting for the one sent into its bootloader (" + sentPlace + ")";
}

}  // namespace brenvo::ui
