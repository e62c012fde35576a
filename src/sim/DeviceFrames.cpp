/*
 * Turns a stream of report bytes into request payloads and, the other way, wraps reply payloads
 * into frames. The reader is a byte-by-byte state machine whose state lasts between calls, so a
 * frame, or even a DLE and the byte it escapes, may be split across reports.
 */
#include "DeviceFrames.h"

#include "Crc16.h"
#include "Protocol.h"

namespace brenvo::sim {

std::optional<Bytes> DeviceFrameReader::Take(const std::uint8_t* data, std::size_t count) {
    std::optional<Bytes> request;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = data[i];
        // Tested before the control bytes, so an escaped SOH, EOT or DLE is stored as data instead
        // of starting or ending a frame.
        if (m_escape) {
            m_escape = false;
            m_body.push_back(c);
        } else if (c == SOH) {
            m_inFrame = true;
            m_body.clear();
        } else if (!m_inFrame) {
            continue;  // filler between frames
        } else if (c == DLE) {
            m_escape = true;
        } else if (c == EOT) {
            m_inFrame = false;
            // Two CRC bytes and at least a command byte; anything shorter is dropped silently.
            if (m_body.size() >= 3) {
                const std::size_t length = m_body.size() - 2;
                const auto crc =
                    static_cast<std::uint16_t>(m_body[length] | m_body[length + 1] << 8);
                if (Crc16(m_body.data(), static_cast<std::uint32_t>(length)) == crc) {
                    request = Bytes(m_body.begin(), m_body.begin() + static_cast<long>(length));
                }
            }
            m_body.clear();
        } else {
            m_body.push_back(c);
        }
        if (m_body.size() > MAX_BODY) {
            m_inFrame = false;  // no request is this long: drop it and wait for the next SOH
            m_body.clear();
        }
    }
    return request;
}

Bytes FrameReply(const Bytes& payload, std::uint16_t crcDamage) {
    // The CRC covers the payload before escaping; its own two bytes are then escaped like the
    // rest.
    const std::uint16_t crc =
        Crc16(payload.data(), static_cast<std::uint32_t>(payload.size())) ^ crcDamage;
    Bytes body = payload;
    body.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    body.push_back(static_cast<std::uint8_t>(crc >> 8));
    Bytes frame{SOH};
    for (std::uint8_t b : body) {
        if (b == SOH || b == EOT || b == DLE) {
            frame.push_back(DLE);
        }
        frame.push_back(b);
    }
    frame.push_back(EOT);
    return frame;
}

}  // namespace brenvo::sim
