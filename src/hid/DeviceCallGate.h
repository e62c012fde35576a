// Lets one thread give up on another thread that is stuck in a device call, without that thread
// ever touching its owner again.
//
// The worker brackets every call that may block in the platform with Enter and Leave. The owner's
// Abandon waits until the worker is inside such a call (or has finished), then marks it abandoned:
// from then on Leave returns false, and the worker returns at once without touching anything but
// its own locals and this gate, which it co-owns. A worker stuck in a write that never returns is
// so left behind harmlessly, and its owner can be destroyed.
#pragma once

#include <atomic>
#include <thread>

namespace brenvo::hid {

class DeviceCallGate {
public:
    // Worker: about to call into the platform.
    void Enter() { m_state.store(IN_DEVICE_CALL, std::memory_order_release); }

    // Worker: back from the platform. False when the owner has abandoned this worker meanwhile.
    bool Leave() {
        int expected = IN_DEVICE_CALL;
        return m_state.compare_exchange_strong(expected, RUNNING, std::memory_order_acq_rel);
    }

    // Worker: its procedure is returning; it touches nothing of the owner after this.
    void MarkFinished() { m_state.store(FINISHED, std::memory_order_release); }

    bool IsAbandoned() const { return m_state.load(std::memory_order_acquire) == ABANDONED; }
    bool IsFinished() const { return m_state.load(std::memory_order_acquire) == FINISHED; }

    // Owner: once this returns, the worker never touches the owner again. Outside device calls the
    // worker only runs short steps that do not block, so the wait is brief.
    void Abandon() {
        for (;;) {
            int expected = IN_DEVICE_CALL;
            if (m_state.compare_exchange_weak(expected, ABANDONED, std::memory_order_acq_rel) ||
                expected == FINISHED || expected == ABANDONED) {
                return;
            }
            std::this_thread::yield();
        }
    }

private:
    static constexpr int RUNNING = 0;
    static constexpr int IN_DEVICE_CALL = 1;
    static constexpr int ABANDONED = 2;
    static constexpr int FINISHED = 3;
    std::atomic<int> m_state{RUNNING};
};

}  // namespace brenvo::hid
