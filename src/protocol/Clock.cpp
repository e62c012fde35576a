/*
 * Real time for the engine, from the steady clock, which setting the system time does not move.
 */
#include "Clock.h"

#include <thread>

namespace brenvo {
namespace {

class CSystemClock final : public IClock {
public:
    std::uint32_t TickCount() override {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        // Keeps the low 32 bits: 4294967301 ms reads as 5.
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    }
    void Sleep(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}

}  // namespace brenvo
