// Wire constants of the bootloader protocol, shared by the loader and the simulated device.
#pragma once

#include <cstdint>

namespace brenvo {

// Frame control bytes. Inside a frame each of them is sent behind a DLE.
inline constexpr std::uint8_t SOH = 0x01;
inline constexpr std::uint8_t EOT = 0x04;
inline constexpr std::uint8_t DLE = 0x10;

// Command codes; a reply carries the code of the command it answers in its byte 0.
inline constexpr std::uint8_t CMD_VERSION = 1;
inline constexpr std::uint8_t CMD_ERASE = 2;
inline constexpr std::uint8_t CMD_PROGRAM = 3;
inline constexpr std::uint8_t CMD_VERIFY = 4;
inline constexpr std::uint8_t CMD_RUN_APP = 5;
inline constexpr std::uint8_t CMD_ENTER_BOOT = 6;

inline constexpr bool IsCommandCode(unsigned code) {
    return code >= CMD_VERSION && code <= CMD_ENTER_BOOT;
}

// The application-mode firmware only obeys CMD_ENTER_BOOT when it carries this value (set at build
// time, see ENTER_BOOT_GUARD in CMakeLists.txt).
inline constexpr std::uint32_t ENTER_BOOT_GUARD = BRENVO_ENTER_BOOT_GUARD;

// USB identity of the device: the same vendor id in both modes.
inline constexpr std::uint16_t DEVICE_VID = 0x04D8;
inline constexpr std::uint16_t APP_MODE_PID = 0xF343;
inline constexpr std::uint16_t BOOTLOADER_PID = 0x003C;

// Buffer sizes of the protocol path. A payload leaves room for its two CRC bytes in TX_BUFFER_SIZE.
inline constexpr unsigned TX_BUFFER_SIZE = 1000;
inline constexpr unsigned MAX_TX_PAYLOAD = TX_BUFFER_SIZE - 2;
inline constexpr unsigned RX_BUFFER_SIZE = 256;
// The decoder empties its store on reaching this many bytes, so a reply payload holds at most 250.
inline constexpr unsigned RX_STORE_LIMIT = 253;
inline constexpr unsigned MAX_RECORD_LENGTH = 255;

// A CMD_PROGRAM request carries at most this many image records.
inline constexpr unsigned CHUNK_RECORDS = 11;

}  // namespace brenvo
