// A clock that only moves when told to (or by the sleeps it is asked for).
#pragma once

#include <atomic>

#include "Clock.h"

namespace brenvo::test {

class FakeClock final : public IClock {
public:
    explicit FakeClock(std::uint32_t start = 0) : m_now(start) {}
    std::uint32_t TickCount() override { return m_now.load(); }
    void Sleep(std::chrono::milliseconds duration) override {
        m_now += static_cast<std::uint32_t>(duration.count());
        m_slept += static_cast<std::uint32_t>(duration.count());
    }
    void Advance(std::uint32_t ms) { m_now += ms; }
    std::uint32_t Slept() const { return m_slept.load(); }

private:
    std::atomic<std::uint32_t> m_now;
    std::atomic<std::uint32_t> m_slept{0};
};

}  // namespace brenvo::test
