// Building requests: each command's payload, the chunks of an image, and the hand-over to the
// worker.
#include <cstring>

#include "Crc16.h"
#include "LittleEndian.h"
#include "LoaderEngine.h"

namespace brenvo {
namespace {

unsigned CountEscapes(const std::uint8_t* bytes, unsigned count) {
    unsigned escapes = 0;
    for (unsigned i = 0; i < count; ++i) {
        escapes += bytes[i] == SOH || bytes[i] == EOT || bytes[i] == DLE;
    }
    return escapes;
}

// Length of the frame of a payload with this many bytes, escapes and CRC.
unsigned FrameLength(unsigned payloadLength, unsigned payloadEscapes, std::uint16_t crc) {
    const std::uint8_t crcBytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                      static_cast<std::uint8_t>(crc >> 8)};
    return 1 + payloadLength + payloadEscapes + 2 + CountEscapes(crcBytes, 2) + 1;
}

}  // namespace

bool CLoaderEngine::SendCommand(std::uint8_t code, std::uint16_t tries, std::uint16_t timeoutMs) {
    m_sweeping.store(false, std::memory_order_relaxed);
    return ArmRequest(code, tries, timeoutMs) == RequestResult::ARMED;
}

bool CLoaderEngine::SendVerifySweep(std::uint16_t tries, std::uint16_t timeoutMs) {
    m_sweeping.store(false, std::memory_order_relaxed);
    const std::vector<FlashWindow>& windows = m_image.Windows();
    if (windows.empty()) {
        return false;
    }
    m_sweepIndex.store(0, std::memory_order_relaxed);
    m_sweepStarted = m_clock.TickCount();
    m_sweepAskedAgain = false;
    m_sweeping.store(true, std::memory_order_relaxed);  // published by the hand-over's store
    if (ArmRequest(CMD_VERIFY, tries, timeoutMs, &windows.front()) != RequestResult::ARMED) {
        m_sweeping.store(false, std::memory_order_relaxed);
        return false;
    }
    return true;
}

bool CLoaderEngine::ContinueSweep(const std::uint8_t* reply) {
    const std::vector<FlashWindow>& windows = m_image.Windows();
    const std::size_t index = m_sweepIndex.load(std::memory_order_relaxed);
    const auto crc = static_cast<std::uint16_t>(reply[0] | reply[1] << 8);
    if (crc != windows[index].crc && !m_sweepAskedAgain) {
        // Replies carry no region: the answer to a try of an earlier request that was sent again
        // (its first answer came late) may still arrive, and be taken for this window's. The
        // window is asked once more; the next answer is to one of its own two requests.
        m_sweepAskedAgain = true;
        return ArmRequest(CMD_VERIFY, m_triesTotal.load(std::memory_order_relaxed),
                          m_timeoutMs.load(std::memory_order_relaxed),
                          &windows[index]) == RequestResult::ARMED;
    }
    if (index + 1 >= windows.size() || crc != windows[index].crc) {
        return false;  // the window that differed, or the last: the window hears of it
    }
    const auto spent = static_cast<std::int32_t>(m_clock.TickCount() - m_sweepStarted);
    if (spent > SWEEP_BUDGET.count()) {
        return false;  // too slow to finish: the window hears where it stopped
    }
    m_sweepAskedAgain = false;
    m_sweepIndex.store(index + 1, std::memory_order_release);
    return ArmRequest(CMD_VERIFY, m_triesTotal.load(std::memory_order_relaxed),
                      m_timeoutMs.load(std::memory_order_relaxed),
                      &windows[index + 1]) == RequestResult::ARMED;
}

RequestResult CLoaderEngine::ArmRequest(std::uint8_t code, std::uint16_t tries,
                                        std::uint16_t timeoutMs, const FlashWindow* window) {
    m_txFrameLength = 0;
    m_lastCommand.store(code, std::memory_order_relaxed);
    if (!IsCommandCode(code)) {
        return RequestResult::NOT_A_COMMAND;
    }
    // Verifying against header values that no valid image gave could report a match for nothing,
    // and programming a rejected file would write whatever it holds, up to where it breaks off.
    const bool restartsImage =
        code == CMD_PROGRAM && m_restartImage.load(std::memory_order_acquire);
    if ((code == CMD_VERIFY || restartsImage) && !m_image.HasValidImage()) {
        return RequestResult::NO_VALID_IMAGE;
    }
    txPayload[0] = code;
    unsigned payloadLength = 1;
    switch (code) {
        case CMD_ENTER_BOOT:
            WriteLe32(txPayload + 1, ENTER_BOOT_GUARD);
            payloadLength = 5;
            break;
        case CMD_VERIFY: {
            FlashWindow asked;
            if (window != nullptr) {
                asked = *window;
            } else {
                m_image.GetVerifyParams(asked.address, asked.length, asked.crc);
            }
            WriteLe32(txPayload + 1, asked.address);
            WriteLe32(txPayload + 5, asked.length);
            txPayload[9] = static_cast<std::uint8_t>(asked.crc & 0xFF);
            txPayload[10] = static_cast<std::uint8_t>(asked.crc >> 8);
            payloadLength = 11;
            break;
        }
        case CMD_PROGRAM: {
            const RequestResult chunk = BuildProgramChunk(restartsImage, payloadLength);
            if (chunk != RequestResult::ARMED) {
                return chunk;
            }
            break;
        }
        default:
            break;
    }
    if (!EncodeFrame(static_cast<std::uint16_t>(payloadLength))) {
        return RequestResult::IMAGE_FAULT;  // only a chunk whose file changed under it gets here
    }
    if (code == CMD_RUN_APP) {
        // The device leaves at once; one quick try is all there is to it.
        tries = 1;
        timeoutMs = 10;
    }
    m_triesTotal.store(tries, std::memory_order_relaxed);
    m_timeoutMs.store(timeoutMs, std::memory_order_relaxed);
    m_requestSerial.fetch_add(1, std::memory_order_relaxed);
    // Last: a worker that sees the tries sees the finished frame.
    m_triesLeft.store(tries, std::memory_order_release);
    return RequestResult::ARMED;
}

// Packs the next records of the image behind the command byte: at most CHUNK_RECORDS, and never
// so many that the payload exceeds MAX_TX_PAYLOAD or its frame (escapes and CRC counted) exceeds
// TX_BUFFER_SIZE. A record that does not fit stays in the file and starts the next chunk, so every
// record goes out exactly once, whole and in order. Only records put into the payload are counted
// as read.
RequestResult CLoaderEngine::BuildProgramChunk(bool fromFirstRecord, unsigned& payloadLength) {
    if (fromFirstRecord && !m_image.Rewind()) {
        return RequestResult::NO_IMAGE;
    }
    unsigned length = 1;
    unsigned escapes = 0;
    std::uint16_t crc = Crc16(txPayload, 1);
    std::uint8_t record[MAX_RECORD_LENGTH];
    for (unsigned slot = 0; slot < CHUNK_RECORDS; ++slot) {
        const int recordLength = m_image.PeekRecord(record);
        if (recordLength < 0) {
            return RequestResult::IMAGE_FAULT;
        }
        if (recordLength == 0) {
            // The end of the image, or an empty record: counted, adds nothing. First in a chunk,
            // either one ends the programming.
            (void)m_image.ReadRecord(record);
            if (slot == 0) {
                return RequestResult::END_OF_IMAGE;
            }
            continue;
        }
        const unsigned size = static_cast<unsigned>(recordLength);
        const unsigned nextEscapes = escapes + CountEscapes(record, size);
        const std::uint16_t nextCrc = Crc16Update(crc, record, size);
        if (length + size > MAX_TX_PAYLOAD ||
            FrameLength(length + size, nextEscapes, nextCrc) > TX_BUFFER_SIZE) {
            break;
        }
        if (m_image.ReadRecord(record) != recordLength) {
            return RequestResult::IMAGE_FAULT;  // the file changed between the two reads
        }
        std::memcpy(txPayload + length, record, size);
        length += size;
        escapes = nextEscapes;
        crc = nextCrc;
    }
    payloadLength = length;
    return RequestResult::ARMED;
}

}  // namespace brenvo
