// The device's program flash and how the bootloader writes it: a CMD_PROGRAM chunk is a run of
// binary Intel HEX records (count, address high, address low, type, data, checksum).
#pragma once

#include <cstdint>
#include <vector>

#include "DeviceFrames.h"
#include "SimConfig.h"

namespace brenvo::sim {

class DeviceFlash {
public:
    explicit DeviceFlash(const SimConfig& config);

    // Sets the application's flash to 0xFF; the bootloader's own region is kept.
    void EraseApplication();

    // Writes a chunk of records. Returns false, and writes nothing, when a record is cut short,
    // has a bad checksum or an unknown type, or would write outside the application's flash.
    // A data record lands at the base of the last extended address record plus its offset; under
    // an extended segment address (02) the offset wraps inside the 64 KiB segment, under an
    // extended linear one (04) the record runs on into the next page.
    // Programming can only clear bits, as on real flash: data written over unerased flash reads
    // back as the AND of old and new. A chunk received again right after itself (a resend whose
    // reply was lost) is applied from the same extended address it started with the first time.
    bool Program(const Bytes& records);

    // Writes records into the application's flash as a device leaves the factory with them, not
    // as a request: nothing of it is remembered for the next CMD_PROGRAM (its addressing, a resend
    // of it). False, with the flash as it was, when Program would refuse them.
    bool Preload(const Bytes& records);

    // CRC-16/XMODEM over [address, address + length); false when the region leaves the flash.
    bool Crc(std::uint32_t address, std::uint32_t length, std::uint16_t& crc) const;

    const std::vector<std::uint8_t>& Contents() const { return m_flash; }
    std::uint32_t Base() const { return m_base; }

private:
    struct Addressing {
        std::uint32_t base = 0;
        bool segment = false;
    };

    bool InApplication(std::uint32_t address, std::uint32_t length) const;

    std::uint32_t m_base;
    std::uint32_t m_applicationStart;
    std::vector<std::uint8_t> m_flash;
    // Set by extended address records; it carries on from chunk to chunk.
    Addressing m_addressing;
    Bytes m_lastChunk;
    Addressing m_lastChunkStartAddressing;
};

}  // namespace brenvo::sim
