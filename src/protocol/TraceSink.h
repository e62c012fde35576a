// Where the engine's worker tells what crosses the link, for a --trace view or a test. Optional:
// with no sink set the worker's only cost is one pointer test per event.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brenvo {

enum class TraceEvent : std::uint8_t {
    // One output report's data as it goes to the link (report id and the 0xFF fill behind the
    // frame left out); told just before the write.
    REPORT_OUT,
    // One input report's 64 data bytes as the link gave them.
    REPORT_IN,
    // A frame with a good CRC that no request was waiting for, or whose command byte is not the
    // awaited request's; the bytes are its payload, command byte first, CRC left out. The request
    // in flight, if any, keeps waiting.
    FRAME_DROPPED,
    // A frame whose CRC does not match its payload: dropped, and the request in flight keeps
    // waiting. The bytes are the payload and the two CRC bytes as they came.
    FRAME_BAD_CRC,
    // A give-up that was not posted because a newer request had been armed meanwhile; the one
    // byte is the given-up request's command code.
    GIVE_UP_DROPPED,
};

class ITraceSink {
public:
    virtual ~ITraceSink() = default;
    // Called on the engine's worker thread; must not block. `bytes` is valid only during the
    // call.
    virtual void Trace(TraceEvent event, const std::uint8_t* bytes, std::size_t count) = 0;
};

}  // namespace brenvo
