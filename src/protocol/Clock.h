// The clock seam: the millisecond tick count that the engine's deadlines are measured on, and its
// sleeps. Tests give a clock they move by hand.
#pragma once

#include <chrono>
#include <cstdint>

namespace brenvo {

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start, wrapping every 2^32 ms.
    virtual std::uint32_t TickCount() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

// The system's steady clock; stateless, shared by everyone who wants real time.
IClock& SystemClock();

}  // namespace brenvo
