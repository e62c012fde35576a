#include "LoaderEngine.h"

#include <algorithm>
#include <cstring>
#include <exception>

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

bool CLoaderEngine::OpenDevice(int vendorId, int productId, hid::RemovalReceiver onRemoval,
                               const std::string& port) {
    return m_hid.Open(vendorId, productId, std::move(onRemoval), port);
}

bool CLoaderEngine::OpenDevice(int vendorId, int productId, hid::RemovalReceiver onRemoval,
                               const hid::InterfaceFilter& accept) {
    return m_hid.Open(vendorId, productId, std::move(onRemoval), accept);
}

void CLoaderEngine::SetNoticeTarget(INoticeTarget* notifyWnd) {
    m_notifyWnd.store(notifyWnd, std::memory_order_release);
}

void CLoaderEngine::SetTraceSink(ITraceSink* sink) {
    m_traceSink.store(sink, std::memory_order_release);
}

bool CLoaderEngine::StartWorker(INoticeTarget* notifyWnd) {
    SetNoticeTarget(notifyWnd);
    if (m_thread.control) {
        return true;
    }
    // The worker counts as running only once its thread exists: a StopWorker after a failed
    // start would otherwise wait for a worker that never was.
    try {
        auto control = std::make_shared<WorkerControl>();
        std::thread thread(&CLoaderEngine::WorkerProc, this, control);
        m_thread.thread = std::move(thread);
        m_thread.control = std::move(control);
    } catch (const std::exception&) {
        return false;  // std::system_error when the system gives no thread, or std::bad_alloc
    }
    return true;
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
    if (count > 0) {
        Trace(TraceEvent::REPORT_IN, report, count);
    }
    DecodeBytes(report, count);
    if (m_frameComplete) {
        m_frameComplete = false;
        if (AnswersRequest()) {
            // A give-up still pending belongs to this request, which has got its reply after all.
            m_noResponse = false;
            if (m_txState == TX_AWAITING_REPLY) {
                m_txState = TX_IDLE;
                m_triesLeft.store(0, std::memory_order_relaxed);
            }
            DispatchReply();
            return true;
        }
        // Left over from a request given up earlier, or never asked for: taking it as the reply
        // would end a request it does not answer, or one not even sent yet.
        Trace(TraceEvent::FRAME_DROPPED, m_rxBuffer, m_rxIndex - 2u);
    }
    if (m_noResponse) {
        m_noResponse = false;
        if (m_requestSerial.load(std::memory_order_acquire) != m_sentSerial) {
            // The window has armed a newer request since; the notice would report that one as
            // failed while it is in flight.
            Trace(TraceEvent::GIVE_UP_DROPPED, &m_awaitedCommand, 1);
        } else if (IsCommandCode(m_awaitedCommand)) {
            Post(WM_LOADER_NO_RESPONSE, m_awaitedCommand, 0);
        }
    }
    return true;
}

bool CLoaderEngine::AnswersRequest() const {
    if (m_rxBuffer[0] != m_awaitedCommand) {
        return false;
    }
    // Once the window has armed a newer request (the supervisor does so for the bootloader it has
    // just found), the frame answers one that is gone: ending the newer one's tries with it would
    // leave that request unsent and never reported, and post a reply nobody awaits.
    if (m_requestSerial.load(std::memory_order_acquire) != m_sentSerial) {
        return false;
    }
    // Awaiting, or given up in the previous pass but not yet posted: still the request in flight.
    return m_txState == TX_AWAITING_REPLY || m_noResponse;
}

void CLoaderEngine::WriteFrame(hid::DeviceCallGate* gate) {
    if (m_traceSink.load(std::memory_order_acquire) != nullptr && m_hid.IsOpen()) {
        for (unsigned at = 0; at < m_txFrameLength; at += hid::REPORT_DATA_SIZE) {
            const unsigned slice = std::min<unsigned>(hid::REPORT_DATA_SIZE, m_txFrameLength - at);
            Trace(TraceEvent::REPORT_OUT, m_txFrame + at, slice);
        }
    }
    // The frame written is the request's from now on: its replies carry this command byte.
    m_awaitedCommand = m_lastCommand.load(std::memory_order_relaxed);
    m_sentSerial = m_requestSerial.load(std::memory_order_relaxed);
    m_hid.WriteReports(m_txFrame, m_txFrameLength, gate);
}

void CLoaderEngine::Trace(TraceEvent event, const std::uint8_t* bytes, std::size_t count) const {
    if (ITraceSink* sink = m_traceSink.load(std::memory_order_acquire)) {
        sink->Trace(event, bytes, count);
    }
}

bool CLoaderEngine::TransmitStep(hid::DeviceCallGate* gate) {
    const std::uint16_t triesLeft = m_triesLeft.load(std::memory_order_acquire);
    if (m_txState == TX_IDLE) {
        if (triesLeft == 0) {
            return true;
        }
        WriteFrame(gate);
        if (gate != nullptr && gate->IsAbandoned()) {
            return false;
        }
        // Only now: a worker abandoned inside the write must not touch the engine again.
        m_writtenSerial.store(m_sentSerial, std::memory_order_release);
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
    WriteFrame(gate);
    if (gate != nullptr && gate->IsAbandoned()) {
        return false;
    }
    m_triesLeft.store(triesLeft - 1, std::memory_order_relaxed);
    return true;
}

void CLoaderEngine::DispatchReply() {
    const std::uint8_t code = m_rxBuffer[0];
    switch (code) {
        case CMD_VERIFY:
            // A window that matched releases the next, sent by this same pass's transmit step:
            // the window would otherwise arm each one only after the worker's next read has
            // waited out its time-out.
            if (m_sweeping.load(std::memory_order_relaxed) && m_rxIndex >= 5 &&
                ContinueSweep(m_rxBuffer + 1)) {
                break;
            }
            PostReply(code);
            break;
        case CMD_VERSION:
        case CMD_ERASE:
        case CMD_ENTER_BOOT:
        // A device that answers Run Application instead of leaving has ended that request too; the
        // window holds its buttons until it hears so.
        case CMD_RUN_APP:
            PostReply(code);
            break;
        case CMD_PROGRAM: {
            // The acknowledgement releases the next chunk, sent by this same pass's transmit step.
            m_restartImage.store(false, std::memory_order_relaxed);
            const RequestResult next =
                ArmRequest(CMD_PROGRAM, m_triesTotal.load(std::memory_order_relaxed),
                           m_timeoutMs.load(std::memory_order_relaxed));
            // Before anything is posted: the window may issue a new Program the moment it hears
            // that this one has ended, and that one has to start at the first record.
            m_restartImage.store(true, std::memory_order_release);
            if (next == RequestResult::IMAGE_FAULT) {
                Post(WM_LOADER_IMAGE_FAILED, CMD_PROGRAM, 0);
            } else if (next != RequestResult::ARMED) {
                PostReply(CMD_PROGRAM);
            }
            break;
        }
        default:
            break;
    }
}

void CLoaderEngine::PostReply(std::uint8_t code) {
    // The frame's payload is m_rxIndex - 2 bytes, its command byte first.
    const unsigned dataLength = m_rxIndex - 3u;
    std::memcpy(m_replyData, m_rxBuffer + 1, dataLength);
    std::memset(m_replyData + dataLength, 0, sizeof m_replyData - dataLength);
    Post(WM_LOADER_REPLY, code, reinterpret_cast<std::intptr_t>(m_replyData));
}

void CLoaderEngine::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (INoticeTarget* target = m_notifyWnd.load(std::memory_order_acquire)) {
        target->PostNotice(message, wParam, lParam);
    }
}

void CLoaderEngine::GetProgress(int& position, int& range) {
    const std::uint8_t last = m_lastCommand.load(std::memory_order_relaxed);
    if (last == CMD_PROGRAM) {
        // Every record in the file is sent, whatever the header counts: the bar runs to them.
        position = static_cast<int>(m_image.m_recordsRead.load(std::memory_order_relaxed));
        range = static_cast<int>(m_image.RecordsInFile());
    } else if (last == CMD_VERIFY && m_sweeping.load(std::memory_order_relaxed)) {
        position = static_cast<int>(m_sweepIndex.load(std::memory_order_relaxed));
        range = static_cast<int>(m_image.Windows().size());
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
