// The lines the window writes to its log, exactly as the operator knows them (the spelling of
// "successfull" included: scripts and people search logs for these lines).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brenvo::ui {

inline constexpr const char* TEXT_WAITING_FOR_DEVICE = "Waiting for device @44.1KHz ...";
inline constexpr const char* TEXT_DEVICE_FOUND = "DEVICE FOUND!!! Enter bootloader now ...";
inline constexpr const char* TEXT_WAITING_BOOTLOADER = "Waiting BOOTLOADER ...";
inline constexpr const char* TEXT_BOOTLOADER_FOUND = "BOOTLOADER FOUND !!!";
inline constexpr const char* TEXT_LOADER_DISCONNECTED = "LOADER disconnected";
inline constexpr const char* TEXT_LOADED = "Firmware file loaded successfully";
inline constexpr const char* TEXT_LOAD_FAILED = "Firmware file loading failed";
// Ahead of what a good image still deserves a look for (a verify region far larger than a flash).
inline constexpr const char* TEXT_IMAGE_WARNING = "Warning: ";
inline constexpr const char* TEXT_RUN_APP = "\nCommand issued to run application";
inline constexpr const char* TEXT_CONNECTED = "BOOTLOADER connected";
inline constexpr const char* TEXT_ERASED = "Flash Erased";
inline constexpr const char* TEXT_PROGRAMMED = "Programming completed";
inline constexpr const char* TEXT_VERIFIED = "Verification successfull";
inline constexpr const char* TEXT_VERIFY_FAILED = "Verification failed";
// After "Verification failed" when the image's region matched but flash beyond it did not.
std::string FlashDiffersLine(std::uint32_t address, std::uint32_t length);
// After "Verification failed" when the sweep took too long and stopped at `address`.
std::string SweepStoppedLine(std::uint32_t address);
inline constexpr const char* TEXT_NO_RESPONSE = "No Response from the device. Operation failed";
// Programming stopped because the image file no longer reads whole (it changed on disk).
inline constexpr const char* TEXT_IMAGE_READ_FAILED =
    "Programming failed: the firmware file could not be read whole";

// The search has found no device for a while (said once; the search goes on).
inline constexpr const char* TEXT_NO_DEVICE_YET =
    "No device found yet. Check that it is plugged in, that it is in its application or "
    "bootloader mode, and that this user may open it (install the udev rule, see README). "
    "Still searching ...";
// A request has neither a reply nor a give-up for a long while: its write to the device does not
// return, and only taking the device off the bus ends it.
inline constexpr const char* TEXT_REQUEST_STUCK =
    "The operation does not end: neither a reply nor a give-up came for 20 s (a write to the "
    "device does not return). Unplug the device and plug it in again";

// Unpinned, with several devices about and nothing the platform reports (no port, no serial
// number) telling which bootloader is the device sent there: none is taken.
inline constexpr const char* TEXT_UNDECIDED_BOOTLOADER =
    "Several devices present and nothing tells which bootloader is the device sent into it: "
    "taking none; start with --port PORT to choose";

// A file given to the window (dropped, or a recent image) while Load File is not available.
inline constexpr const char* TEXT_FILE_REFUSED_NOT_CONNECTED =
    "File not loaded: an image can be loaded once the device is connected";
inline constexpr const char* TEXT_FILE_REFUSED_BUSY =
    "File not loaded: an operation is running; load the image once it has ended";
// Several files dropped on the window at once: which one was meant is not the window's to guess.
inline constexpr const char* TEXT_FILES_REFUSED_SEVERAL =
    "Files not loaded: several files were dropped at once; drop the one image to load";

// "Device serial number: %1!x!-%2!x!": lower-case hexadecimal, no leading zeros.
std::string SerialNumberLine(std::uint32_t word1, std::uint32_t word2);
// "Bootloader version: %1!d!.%2!d!": each byte as a signed number.
std::string BootloaderVersionLine(std::int8_t major, std::int8_t minor);
// A device that is present but cannot be opened: its path, the system's reason, and the remedy
// (access for this user; or, `inUse`, the other loader that holds it).
std::string UnopenableDeviceLine(const std::string& path, const std::string& reason,
                                 bool inUse = false);

// The window is pinned to one USB port: nothing elsewhere is opened.
std::string PinnedPortLine(const std::string& port);
// Several devices were present when one was taken, with no port chosen: where each of them sat
// (its port, or its path where the port is not known) and which one was taken.
std::string SeveralDevicesLine(const std::vector<std::string>& seen, const std::string& taken);
// Unpinned, a bootloader (at `place`) that is not the device sent into its bootloader (at
// `sentPlace`, its port or its serial number) is left alone.
std::string OtherBootloaderLine(const std::string& place, const std::string& sentPlace);

}  // namespace brenvo::ui
