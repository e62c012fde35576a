#include "LoaderEngine.h"

namespace brenvo {

// Tick count after which the current try counts as unanswered. Only the worker touches it.
static std::uint32_t txDeadline = 0;

namespace {

// True when `now` is later than `deadline`. Compared by signed difference, so a deadline set just
// before the 32-bit tick count wraps still passes just after it.
bool TickIsLater(std::uint32_t now, std::uint32_t deadline) {
    return static_cast<std::int32_t>(now - deadline) > 0;
}

}  // namespace

CLoaderEngine::CLoaderEngine(std::shared_ptr<hid::IHidPlatform> platform, IClock& clock)
    : m_hid(std::move(platform)), m_clock(clock) {
    // The engine is the decoder's only user; it starts its life with no escape pending.
    rxEscape = false;
}

CLoaderEngine::~CLoaderEngine() {
    StopWorker();
}

bool CLoaderEngine::OpenDevice(int vendorId, int productId, hid::RemovalReceiver onRemoval) {
    return m_hid.Open(vendorId, productId, std::move(onRemoval));
}

void CLoaderEngine::StartWorker(INoticeTarget* notifyWnd) {
    m_notifyWnd.store(notifyWnd, std::memory_order_release);
    if (m_thread.control) {
        return;
    }
    m_thread.control = std::make_shared<WorkerControl>();
    m_thread.thread = std::thread(&CLoaderEngine::WorkerProc, this, m_thread.control);
}

void CLoaderEngine::StopWorker() {
    if (!m_thread.control) {
        return;
    }
    WorkerControl& control = *m_thread.control;
    control.m_workerExited.store(false, std::memory_order_release);
    control.m_stopRequested.store(true, std::memory_order_release);
    m_clock.Sleep(WORKER_STOP_GRACE);
    if (!control.m_workerExited.load(std::memory_order_acquire)) {
        // The forced end (exit code -1000 where threads have one): the worker is left inside its
        // device call, from which it returns without touching the engine again.
        control.gate.Abandon();
    }
    if (control.gate.IsAbandoned()) {
        m_thread.thread.detach();
    } else {
        m_thread.thread.join();  // it has finished or is about to: this returns promptly
    }
    m_thread.control.reset();
}

void CLoaderEngine::WorkerProc(CLoaderEngine* engine, std::shared_ptr<WorkerControl> control) {
    hid::DeviceCallGate* gate = &control->gate;
    while (!control->m_stopRequested.load(std::memory_order_acquire)) {
        if (!engine->ReceiveStep(gate) || !engine->TransmitStep(gate)) {
            return;  // abandoned: the engine may be gone
        }
        engine->m_clock.Sleep(WORKER_PASS_SLEEP);
    }
    control->m_workerExited.store(true, std::memory_order_release);
    gate->MarkFinished();
}

bool CLoaderEngine::ReceiveStep(hid::DeviceCallGate* gate) {
    std::uint8_t report[256];
    const std::uint16_t count = m_hid.ReadReport(report, gate);
    if (gate != nullptr && gate->IsAbandoned()) {
        return false;
    }
    DecodeBytes(report, count);
    if (m_frameComplete) {
        // Any complete frame ends the current request, whatever its command byte.
        m_txState = TX_IDLE;
        m_triesLeft.store(0, std::memory_order_relaxed);
        m_frameComplete = false;
        DispatchReply();
    } else if (m_noResponse) {
        m_noResponse = false;
        m_frameComplete = false;
        const std::uint8_t last = m_lastCommand.load(std::memory_order_relaxed);
        if (IsCommandCode(last)) {
            Post(WM_LOADER_NO_RESPONSE, last, 0);
        }
    }
    return true;
}

bool CLoaderEngine::TransmitStep(hid::DeviceCallGate* gate) {
    const std::uint16_t triesLeft = m_triesLeft.load(std::memory_order_acquire);
    if (m_txState == TX_IDLE) {
        if (triesLeft == 0) {
            return true;
        }
        m_hid.WriteReports(m_txFrame, m_txFrameLength, gate);
        if (gate != nullptr && gate->IsAbandoned()) {
            return false;
        }
        m_txState = TX_AWAITING_REPLY;
        m_triesLeft.store(triesLeft - 1, std::memory_order_relaxed);
        txDeadline = m_clock.TickCount() + m_timeoutMs.load(std::memory_order_relaxed);
        return true;
    }
    // Awaiting a reply. Once the last try is out, the next step gives up without waiting for the
    // deadline: the device answers the last try within one pass or not at all.
    if (triesLeft == 0) {
        m_noResponse = true;
        m_txState = TX_IDLE;
        return true;
    }
    const std::uint32_t now = m_clock.TickCount();
    if (!TickIsLater(now, txDeadline)) {
        return true;
    }
    txDeadline = now + m_timeoutMs.load(std::memory_order_relaxed);
    m_hid.WriteReports(m_txFrame, m_txFrameLength, gate);
    if (gate != nullptr && gate->IsAbandoned()) {
        return false;
    }
    m_triesLeft.store(triesLeft - 1, std::memory_order_relaxed);
    return true;
}

void CLoaderEngine::DispatchReply() {
    const std::uint8_t code = m_rxBuffer[0];
    const auto data = reinterpret_cast<std::intptr_t>(m_rxBuffer + 1);
    switch (code) {
        case CMD_VERSION:
        case CMD_ERASE:
        case CMD_VERIFY:
        case CMD_ENTER_BOOT:
            Post(WM_LOADER_REPLY, code, data);
            break;
        case CMD_PROGRAM: {
            // The acknowledgement releases the next chunk, sent by this same pass's transmit step.
            m_restartImage = false;
            const RequestResult next =
                ArmRequest(CMD_PROGRAM, m_triesTotal.load(std::memory_order_relaxed),
                           m_timeoutMs.load(std::memory_order_relaxed));
            if (next == RequestResult::IMAGE_FAULT) {
                Post(WM_LOADER_IMAGE_FAILED, CMD_PROGRAM, 0);
            } else if (next != RequestResult::ARMED) {
                Post(WM_LOADER_REPLY, CMD_PROGRAM, data);
            }
            m_restartImage = true;
            break;
        }
        default:
            break;  // CMD_RUN_APP and unknown codes: the request has ended, nothing to tell
    }
}

void CLoaderEngine::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (INoticeTarget* target = m_notifyWnd.load(std::memory_order_acquire)) {
        target->PostNotice(message, wParam, lParam);
    }
}

void CLoaderEngine::GetProgress(int& position, int& range) {
    const std::uint8_t last = m_lastCommand.load(std::memory_order_relaxed);
    if (last == CMD_PROGRAM) {
        position = static_cast<int>(m_image.m_recordsRead.load(std::memory_order_relaxed));
        range = static_cast<int>(m_image.recordCount);
    } else if (IsCommandCode(last)) {
        const int total = m_triesTotal.load(std::memory_order_relaxed);
        position = total - m_triesLeft.load(std::memory_order_relaxed);
        range = total;
    } else {
        position = m_idleProgress;
        range = IDLE_PROGRESS_RANGE;
        m_idleProgress = (m_idleProgress + 1) % IDLE_PROGRESS_RANGE;
    }
}

std::uint16_t CLoaderEngine::GetExpectedCrc() const {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::uint16_t crc = 0;
    m_image.GetVerifyParams(address, length, crc);
    return crc;
}

}  // namespace brenvo
