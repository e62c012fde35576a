// The command line's user-interface thread: one behaviour core over a headless view, with the
// notice queue as its poster. It ticks the core's supervisor timer at the period the core asked
// for (more often while the core only searches: SEARCH_PERIOD), in real time, and hands the queued
// engine notices and removals to the core in between, so the core runs exactly as it does under the
// window. Buttons are "clicked" only while the view shows them enabled, as an operator could.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "Clock.h"
#include "HeadlessView.h"
#include "NoticeQueue.h"
#include "QuorlanDlg.h"

namespace brenvo::flash {

class CFlashLoop {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;

    // `chooser` and `observer` (may be null) must outlive the loop.
    CFlashLoop(std::shared_ptr<hid::IHidPlatform> platform, IFileChooser& chooser,
               ui::IOperationObserver* observer, IClock& clock = SystemClock());
    ~CFlashLoop();
    CFlashLoop(const CFlashLoop&) = delete;
    CFlashLoop& operator=(const CFlashLoop&) = delete;

    // Opens the "window": the core starts its supervisor and its timer. The first tick comes at
    // once, the others a period apart.
    void Start();

    // Ticks and dispatches until `done` holds (true) or `deadline` passes (false). `idle` is
    // called after every tick and every dispatch, and at least every IDLE_INTERVAL, on this thread.
    bool RunUntil(const std::function<bool()>& done, SteadyTime deadline,
                  const std::function<void()>& idle = {});

    // Calls the button's handler when the button is enabled; false (and nothing happens) when not.
    bool Click(ui::Button button);

    ui::CQuorlanDlg& Core() { return m_core; }
    const CHeadlessView& View() const { return m_view; }

    static constexpr std::chrono::milliseconds IDLE_INTERVAL{100};
    // The tick's period while the core searches with no countdown running: such a tick only looks
    // for the device, and with no window to keep responsive, brenvo-flash looks often, so that a
    // device (a bootloader coming back, above all) is taken as soon as it is there. The ticks
    // that count down the bootloader's time to answer keep the timer's period.
    static constexpr std::chrono::milliseconds SEARCH_PERIOD{50};

private:
    std::optional<std::chrono::milliseconds> TickPeriod() const;

    CHeadlessView m_view;
    ui::CNoticeQueue m_queue;
    // Last: it goes first, and with it the engine's worker and removal notices that post into the
    // queue.
    ui::CQuorlanDlg m_core;
    SteadyTime m_nextTick{};
};

}  // namespace brenvo::flash
