#include "FlashLoop.h"

#include <algorithm>

namespace brenvo::flash {

CFlashLoop::CFlashLoop(std::shared_ptr<hid::IHidPlatform> platform, IFileChooser& chooser,
                       ui::IOperationObserver* observer, IClock& clock)
    : m_view(chooser), m_core(std::move(platform), m_view, m_queue, clock, observer) {}

CFlashLoop::~CFlashLoop() = default;

void CFlashLoop::Start() {
    m_core.OnInitDialog();
    // A window waits a period for its first tick while it shows itself; with no window to show,
    // the first search comes at once.
    m_nextTick = std::chrono::steady_clock::now();
}

bool CFlashLoop::RunUntil(const std::function<bool()>& done, SteadyTime deadline,
                          const std::function<void()>& idle) {
    while (!done()) {
        const SteadyTime now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        const auto period = TickPeriod();
        if (period && now >= m_nextTick) {
            // A tick that came late (a long step, a slow machine) is not made up for: the next
            // one is a whole period away, as with a window's timer.
            m_nextTick = std::max(m_nextTick + *period, now + *period / 2);
            m_core.OnTimer(ui::SUPERVISOR_TIMER);
        } else {
            SteadyTime wake = std::min(deadline, now + IDLE_INTERVAL);
            if (period) {
                wake = std::min(wake, m_nextTick);
            }
            m_queue.Wait(std::chrono::ceil<std::chrono::milliseconds>(wake - now));
            m_queue.Dispatch(m_core);
        }
        if (idle) {
            idle();
        }
    }
    return true;
}

std::optional<std::chrono::milliseconds> CFlashLoop::TickPeriod() const {
    auto period = m_view.TimerPeriod(ui::SUPERVISOR_TIMER);
    if (period && !m_core.IsConnected() && m_core.ConnectCountdown() == 0) {
        period = std::min(*period, SEARCH_PERIOD);
    }
    return period;
}

bool CFlashLoop::Click(ui::Button button) {
    if (!m_view.IsButtonEnabled(button)) {
        return false;
    }
    switch (button) {
        case ui::Button::PROGRAM:
            m_core.OnProgram();
            break;
        case ui::Button::LOAD_FILE:
            m_core.OnLoadFile();
            break;
        case ui::Button::ERASE:
            m_core.OnErase();
            break;
        case ui::Button::VERIFY:
            m_core.OnVerify();
            break;
        case ui::Button::RUN_APP:
            m_core.OnRunApp();
            break;
        case ui::Button::ERASE_PROGRAM_VERIFY:
            m_core.OnEraseProgramVerify();
            break;
        case ui::Button::FIRMWARE_VERSION:
            m_core.OnFirmwareVersion();
            break;
    }
    return true;
}

}  // namespace brenvo::flash
