// The one object through which the window talks to the bootloader. It builds request frames,
// and its worker thread sends them with tries and time-outs, decodes the replies, streams an image
// chunk by chunk while programming, and posts the outcome to a notice target.
//
// Threads. Every public operation runs on the user-interface thread; the worker runs
// ReceiveStep, TransmitStep and DispatchReply, and SendCommand for the next chunk of an image. No
// lock is taken. A request is handed over by storing its nonzero try count last, with release
// order, after its frame is complete; the worker reads it with acquire order. The window issues a
// command only while none is in flight, that is before the first one or after the notice that
// ended the previous one.
//
// Replies. A frame ends a request only when it answers it: while the request awaits its reply (or
// its give-up has not been posted yet), no newer request has been armed over it, and with the
// request's own command byte. Any other frame is dropped (and traced), and the request keeps
// waiting and retrying. The data of a posted reply is copied for the window, so the worker
// decoding the next frame never writes what the window reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Bytes.h"
#include "Clock.h"
#include "HidLink.h"
#include "ImageFile.h"
#include "NoticeTarget.h"
#include "Protocol.h"
#include "TraceSink.h"

namespace brenvo {

// The payload of the request being built, command byte first, with room for its CRC.
extern std::uint8_t txPayload[TX_BUFFER_SIZE];
// Set by an unescaped DLE, cleared by every stored byte; carried from one report to the next.
extern bool rxEscape;

enum TxState : std::uint32_t { TX_IDLE = 0, TX_AWAITING_REPLY = 1 };

inline constexpr std::chrono::milliseconds WORKER_PASS_SLEEP{1};
inline constexpr std::chrono::milliseconds WORKER_STOP_GRACE{1000};
inline constexpr int IDLE_PROGRESS_RANGE = 50;
// How long a verify's sweep of the application flash may take. The device answers its 496 windows
// in about a second; one that needs far longer (every request late or slow) would hold the
// operator for minutes, so the sweep stops there and the verify fails: unproven, never passed.
inline constexpr std::chrono::milliseconds SWEEP_BUDGET{20'000};

// What building a request came to.
enum class RequestResult {
    ARMED,          // the frame is built and the request handed to the worker
    NOT_A_COMMAND,  // the code is not 1..6
    NO_IMAGE,       // CMD_PROGRAM from the first record with no image open
    END_OF_IMAGE,   // CMD_PROGRAM found no further record
    IMAGE_FAULT,    // CMD_PROGRAM could not read the file as loaded: it changed, or a read failed
    NO_VALID_IMAGE  // CMD_VERIFY, or CMD_PROGRAM from the first record, without a valid image
};

class CLoaderEngine {
public:
    explicit CLoaderEngine(std::shared_ptr<hid::IHidPlatform> platform,
                           IClock& clock = SystemClock());
    ~CLoaderEngine();
    CLoaderEngine(const CLoaderEngine&) = delete;
    CLoaderEngine& operator=(const CLoaderEngine&) = delete;

    // With a `port`, only the interfaces on that USB port are looked at (see CHidLink::Open).
    bool OpenDevice(int vendorId, int productId, hid::RemovalReceiver onRemoval,
                    const std::string& port = {});
    // Only the interfaces `accept` takes are looked at.
    bool OpenDevice(int vendorId, int productId, hid::RemovalReceiver onRemoval,
                    const hid::InterfaceFilter& accept);
    bool IsDeviceOpen() const { return m_hid.IsOpen(); }
    // Whether the worker has written the latest request armed (or tried to: its write returned).
    // Until then the device must be kept open: a request armed for a device that is let go
    // never reaches it.
    bool LatestRequestWritten() const {
        return m_writtenSerial.load(std::memory_order_acquire) ==
               m_requestSerial.load(std::memory_order_acquire);
    }
    void CloseDevice() { m_hid.Close(); }
    bool IsOpenDevicePath(const char* name) const { return m_hid.IsDevicePath(name); }
    const std::string& LastMatchedPath() const { return m_hid.LastMatchedPath(); }
    const std::string& LastMatchedPort() const { return m_hid.LastMatchedPort(); }
    const std::vector<hid::HidInterfaceInfo>& LastSeen() const { return m_hid.LastSeen(); }
    const hid::CHidLink::OpenFailure& LastOpenFailure() const { return m_hid.LastOpenFailure(); }
    void EndRemovalNotices() { m_hid.EndRemovalNotices(); }

    // Where notices go from the next one on; null drops them. Needs no worker, so step-level
    // tests and an owner that starts its worker later can set it on its own.
    void SetNoticeTarget(INoticeTarget* notifyWnd);
    // Where the worker tells what crosses the link (see TraceSink.h); null for none. Set it while
    // no worker runs; the sink must outlive every worker started after.
    void SetTraceSink(ITraceSink* sink);

    // Sets the notice target (also when a worker runs) and starts the worker if none runs. True
    // when a worker runs after the call; false when no thread could be started, and then the
    // engine stays as if no worker had ever been asked for (StopWorker returns at once).
    bool StartWorker(INoticeTarget* notifyWnd);
    // Asks the worker to stop and waits WORKER_STOP_GRACE. A worker that has not finished by then
    // is left behind: it is stuck in a device call, and when that call returns it ends without
    // touching the engine again. Once this returns no worker can touch the engine.
    void StopWorker();

    // Builds a request and hands it to the worker. False when there is nothing to send: the code
    // is not 1..6, a CMD_PROGRAM or CMD_VERIFY comes with no valid image loaded, or a CMD_PROGRAM
    // finds no record (or the image no longer reads whole).
    bool SendCommand(std::uint8_t code, std::uint16_t tries, std::uint16_t timeoutMs);
    // Sweeps the application flash: a CMD_VERIFY for each of the loaded image's windows
    // (GetVerifyWindows), in order, each carrying the window's region and expected CRC, with these
    // tries and time-out each. The device answers any region of its flash with its CRC over it.
    // As with programming's chunks, the worker sends the next window itself as soon as a reply's
    // CRC equals its window's, and posts one CMD_VERIFY reply only for the window that differed,
    // for the last one, or for the one answered once SWEEP_BUDGET has passed; SweepPosition then
    // says which window that reply answers. A window that
    // gets no reply ends the sweep with CMD_VERIFY's no-response notice. False, with nothing sent,
    // when no valid image is loaded.
    bool SendVerifySweep(std::uint16_t tries, std::uint16_t timeoutMs);
    // The index of the window the sweep's request is for (the one whose reply was posted, once it
    // has been): the user-interface thread reads it after the reply's notice, and for the bar.
    std::size_t SweepPosition() const { return m_sweepIndex.load(std::memory_order_acquire); }

    bool LoadImage(IFileChooser& chooser) { return m_image.Load(chooser); }
    std::string GetImagePath() const { return m_image.GetPath(); }
    // Why the last LoadImage failed (one line naming the file); empty after one that succeeded.
    const std::string& GetLoadError() const { return m_image.LoadError(); }
    // The image loaded, read once and checked: what is programmed and verified. Null with none.
    std::shared_ptr<const CheckedImage> GetImage() const { return m_image.Image(); }
    void GetProgress(int& position, int& range);
    std::uint16_t GetExpectedCrc() const;
    // The application flash as a full Erase-Program-Verify of the loaded image leaves it, window
    // by window; empty with no image.
    const std::vector<FlashWindow>& GetVerifyWindows() const { return m_image.Windows(); }

    bool HasValidImage() const { return m_image.HasValidImage(); }
    // The loaded image's header values that CMD_VERIFY carries.
    void GetVerifyParams(std::uint32_t& address, std::uint32_t& length, std::uint16_t& crc) const {
        m_image.GetVerifyParams(address, length, crc);
    }
    // How many records the loaded file held when it was loaded (its header's recordCount may
    // say otherwise).
    std::uint32_t GetImageRecordCount() const { return m_image.RecordsInFile(); }

private:
    friend struct LoaderEngineTestAccess;

    struct WorkerControl {
        std::atomic<bool> m_stopRequested{false};
        std::atomic<bool> m_workerExited{false};
        hid::DeviceCallGate gate;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<WorkerControl> control;  // null while no worker runs
    };

    static void WorkerProc(CLoaderEngine* engine, std::shared_ptr<WorkerControl> control);
    // Each returns false when the worker was abandoned during a device call: then nothing of the
    // engine may be touched any more.
    bool ReceiveStep(hid::DeviceCallGate* gate = nullptr);
    bool TransmitStep(hid::DeviceCallGate* gate = nullptr);
    // Whether the frame just completed answers the request in flight.
    bool AnswersRequest() const;
    void DispatchReply();
    void WriteFrame(hid::DeviceCallGate* gate);
    void Trace(TraceEvent event, const std::uint8_t* bytes, std::size_t count) const;

    // `window`: what a CMD_VERIFY carries in place of the image header's region and CRC.
    RequestResult ArmRequest(std::uint8_t code, std::uint16_t tries, std::uint16_t timeoutMs,
                             const FlashWindow* window = nullptr);
    // A sweep's reply matched its window: arms the next window; false after the last one.
    bool ContinueSweep(const std::uint8_t* reply);
    RequestResult BuildProgramChunk(bool fromFirstRecord, unsigned& payloadLength);
    bool EncodeFrame(std::uint16_t payloadLength);
    void DecodeBytes(const std::uint8_t* bytes, std::uint16_t count);
    void Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);
    // Copies the completed frame's data for the window and posts it.
    void PostReply(std::uint8_t code);

    Worker m_thread;
    std::atomic<INoticeTarget*> m_notifyWnd{nullptr};
    std::uint8_t m_txFrame[TX_BUFFER_SIZE] = {};
    std::uint16_t m_txFrameLength = 0;
    std::uint8_t m_rxBuffer[RX_BUFFER_SIZE] = {};
    std::uint16_t m_rxIndex = 0;
    std::atomic<std::uint16_t> m_triesLeft{0};
    bool m_frameComplete = false;
    std::atomic<std::uint8_t> m_lastCommand{0};
    bool m_noResponse = false;
    TxState m_txState = TX_IDLE;
    std::atomic<std::uint16_t> m_triesTotal{0};
    std::atomic<std::uint16_t> m_timeoutMs{0};
    CImageFile m_image;
    // Read by SendCommand on the user-interface thread, cleared by the worker only while it asks
    // for the next chunk itself, and set again before the worker posts anything.
    std::atomic<bool> m_restartImage{true};
    hid::CHidLink m_hid;
    IClock& m_clock;

    // Counts the requests armed, so the worker can tell a request it gave up from a newer one
    // the window armed since.
    std::atomic<std::uint32_t> m_requestSerial{0};
    // The worker's own: the command byte and serial of the frame it last wrote. A reply has to
    // carry that byte, and a give-up is posted only while no newer request is armed.
    std::uint8_t m_awaitedCommand = 0;
    std::uint32_t m_sentSerial = 0;
    // The serial of the request whose write last returned, for the window to see.
    std::atomic<std::uint32_t> m_writtenSerial{0};
    // The data of the latest posted reply (the reply payload after its command byte, zero-filled
    // behind it). Written by the worker only when it posts a reply, which it does only for a
    // request that the window armed after it had read the previous one.
    std::uint8_t m_replyData[RX_BUFFER_SIZE] = {};
    std::atomic<ITraceSink*> m_traceSink{nullptr};
    // A verify sweep is under way (set by the user-interface thread as it arms the sweep's first
    // request, cleared as it arms any other), and the window its request is for (advanced by the
    // worker only, as it arms the next window).
    std::atomic<bool> m_sweeping{false};
    std::atomic<std::size_t> m_sweepIndex{0};
    std::uint32_t m_sweepStarted = 0;  // tick count; written before the hand-over publishes it
    bool m_sweepAskedAgain = false;    // the window under way was asked a second time (worker's)
    // Position of the progress cycle shown before any command: the user-interface thread's own.
    int m_idleProgress = 0;
};

}  // namespace brenvo
