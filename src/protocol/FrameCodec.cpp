// The frame codec: SOH, the payload and its CRC (low byte first) with every control byte behind a
// DLE, then EOT.
#include "Crc16.h"
#include "LoaderEngine.h"

namespace brenvo {

std::uint8_t txPayload[TX_BUFFER_SIZE] = {};
bool rxEscape = false;

namespace {

bool NeedsEscape(std::uint8_t byte) {
    return byte == SOH || byte == EOT || byte == DLE;
}

}  // namespace

// Appends the frame of txPayload[0, n) to m_txFrame. Writes nothing, and returns false, when the
// payload and its CRC would not fit txPayload or the frame would not fit behind what m_txFrame
// already holds; request building keeps within both, so this is the last line of defence.
bool CLoaderEngine::EncodeFrame(std::uint16_t payloadLength) {
    if (payloadLength > MAX_TX_PAYLOAD) {
        return false;
    }
    const std::uint16_t crc = Crc16(txPayload, payloadLength);
    const unsigned bodyLength = payloadLength + 2u;
    unsigned frameLength = 2 + bodyLength;
    for (unsigned i = 0; i < payloadLength; ++i) {
        frameLength += NeedsEscape(txPayload[i]);
    }
    frameLength += NeedsEscape(crc & 0xFF) + NeedsEscape(crc >> 8);
    if (m_txFrameLength + frameLength > TX_BUFFER_SIZE) {
        return false;
    }

    txPayload[payloadLength] = static_cast<std::uint8_t>(crc & 0xFF);
    txPayload[payloadLength + 1] = static_cast<std::uint8_t>(crc >> 8);
    std::uint16_t at = m_txFrameLength;
    m_txFrame[at++] = SOH;
    for (unsigned i = 0; i < bodyLength; ++i) {
        if (NeedsEscape(txPayload[i])) {
            m_txFrame[at++] = DLE;
        }
        m_txFrame[at++] = txPayload[i];
    }
    m_txFrame[at++] = EOT;
    m_txFrameLength = at;
    return true;
}

void CLoaderEngine::DecodeBytes(const std::uint8_t* bytes, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        if (m_frameComplete) {
            return;  // the rest of the report is dropped
        }
        if (m_rxIndex >= RX_STORE_LIMIT) {
            m_rxIndex = 0;
        }
        const std::uint8_t c = bytes[i];
        bool store = true;
        if (!rxEscape) {
            if (c == SOH) {
                m_rxIndex = 0;
                store = false;
            } else if (c == EOT) {
                store = false;
                if (m_rxIndex > 2) {
                    const std::uint16_t payloadLength = m_rxIndex - 2;
                    const std::uint16_t received = static_cast<std::uint16_t>(
                        m_rxBuffer[m_rxIndex - 2] | m_rxBuffer[m_rxIndex - 1] << 8);
                    m_frameComplete = Crc16(m_rxBuffer, payloadLength) == received;
                    if (!m_frameComplete) {
                        Trace(TraceEvent::FRAME_BAD_CRC, m_rxBuffer, m_rxIndex);
                    }
                }
            } else if (c == DLE) {
                rxEscape = true;
                store = false;
            }
        }
        if (store) {
            m_rxBuffer[m_rxIndex++] = c;
            rxEscape = false;
        }
    }
}

}  // namespace brenvo
