// Reaches the engine's worker-side steps and state, for step-level tests.
#pragma once

#include <vector>

#include "LoaderEngine.h"

namespace brenvo {

struct LoaderEngineTestAccess {
    explicit LoaderEngineTestAccess(CLoaderEngine& engine) : e(engine) {}

    std::vector<std::uint8_t> Frame() const {
        return {e.m_txFrame, e.m_txFrame + e.m_txFrameLength};
    }
    std::uint16_t FrameLength() const { return e.m_txFrameLength; }
    std::uint8_t LastCommand() const { return e.m_lastCommand.load(); }
    std::uint16_t TriesLeft() const { return e.m_triesLeft.load(); }
    std::uint16_t TriesTotal() const { return e.m_triesTotal.load(); }
    std::uint16_t TimeoutMs() const { return e.m_timeoutMs.load(); }
    TxState State() const { return e.m_txState; }
    bool NoResponse() const { return e.m_noResponse; }

    // Encodes txPayload[0, length) into an emptied m_txFrame.
    bool Encode(std::uint16_t length) {
        e.m_txFrameLength = 0;
        return e.EncodeFrame(length);
    }

    void Decode(const std::vector<std::uint8_t>& bytes) {
        e.DecodeBytes(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
    }
    bool FrameComplete() const { return e.m_frameComplete; }
    void TakeFrame() { e.m_frameComplete = false; }
    std::uint16_t RxIndex() const { return e.m_rxIndex; }
    const std::uint8_t* RxBuffer() const { return e.m_rxBuffer; }
    const std::uint8_t* ReplyData() const { return e.m_replyData; }

    // As the worker's CMD_PROGRAM continuation asks for the next chunk.
    RequestResult ContinueProgram() {
        e.m_restartImage = false;
        const RequestResult result = e.ArmRequest(CMD_PROGRAM, e.m_triesTotal, e.m_timeoutMs);
        e.m_restartImage = true;
        return result;
    }
    // As the worker's sweep moves on to window `index` after the earlier ones matched.
    void SetSweepPosition(std::size_t index) { e.m_sweepIndex.store(index); }
    bool Sweeping() const { return e.m_sweeping.load(); }
    // Ends the armed request as a reply would, so the next one can be built.
    void Disarm() { e.m_triesLeft.store(0); }

    void Receive() { e.ReceiveStep(); }
    void Transmit() { e.TransmitStep(); }
    void Pass() {
        e.ReceiveStep();
        e.TransmitStep();
    }

    CLoaderEngine& e;
};

}  // namespace brenvo
