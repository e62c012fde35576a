// The device's side of the frame format, written from the wire format on its own: the firmware
// takes request frames out of its output reports and frames its replies.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Bytes.h"

namespace brenvo::sim {

class DeviceFrameReader {
public:
    // Takes the data bytes of one output report. Returns the payload of a request frame that ended
    // in them with a good CRC (a report carries at most one frame's end that matters: the loader
    // sends one request at a time, and 0xFF fills the rest of its last report).
    std::optional<Bytes> Take(const std::uint8_t* data, std::size_t count);

private:
    static constexpr std::size_t MAX_BODY = 1024;
    bool m_inFrame = false;
    bool m_escape = false;
    Bytes m_body;
};

// SOH, the payload and its CRC with control bytes escaped, EOT. `crcDamage` is XORed into the CRC
// (0 for a good frame).
Bytes FrameReply(const Bytes& payload, std::uint16_t crcDamage = 0);

}  // namespace brenvo::sim
