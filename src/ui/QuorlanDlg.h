// The loader window's behaviour, without a window: the connection supervisor that brings the
// device into its bootloader and watches it, the seven operation buttons and the handling of
// every result, the log and the buttons' saved states. A view (ILoaderView) only shows and
// forwards: clicks, the supervisor's tick, the menu command, and what the poster carries to the
// user-interface thread (engine notices, device removals). Everything here runs on that thread.
//
// The core owns the one engine; the engine's worker posts its notices to the poster, and removal
// notices from the HID platform's thread go to the poster too, so no callback ever runs on another
// thread here. Neither outlives the core: its destructor stops the worker and ends the removal
// notices before the engine goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Clock.h"
#include "HidPlatform.h"
#include "LoaderEngine.h"
#include "LoaderView.h"
#include "OperationObserver.h"
#include "RequestTable.h"
#include "RunLog.h"
#include "UiPoster.h"

namespace brenvo::ui {

inline constexpr unsigned SUPERVISOR_TIMER = 2;
inline constexpr std::chrono::milliseconds SUPERVISOR_PERIOD{300};
inline constexpr std::chrono::milliseconds PAUSE_AFTER_ENTER_BOOT{500};
inline constexpr std::uint32_t CONNECT_COUNTDOWN_TICKS = 10;
// How many ticks the application-mode device is kept open for the worker to write
// CMD_ENTER_BOOT, at most: on a busy machine the worker may not have run within the pause. A
// write that never returns must not hold the search for ever.
inline constexpr std::uint32_t ENTER_BOOT_WRITE_TICKS = 20;
inline constexpr int SEARCH_PROGRESS_RANGE = 100;
inline constexpr int SEARCH_PROGRESS_STEP = 5;
// How long the search may find nothing before the log says what to check, and how long an
// operation may go without a reply, a give-up or any progress before the log says it is stuck.
inline constexpr std::chrono::milliseconds NO_DEVICE_HINT_AFTER{30'000};
inline constexpr std::chrono::milliseconds STUCK_REQUEST_HINT_AFTER{20'000};

// The menu command of the About item; any command whose id with the low four bits cleared is this
// one opens the About box.
inline constexpr unsigned IDM_ABOUTBOX = 0x0010;
inline constexpr const char* IDS_ABOUTBOX = "&About KALTRIM BOOTLOADER";
inline constexpr const char* WINDOW_CAPTION = "Brenvo Loader Version 1.2";
inline constexpr const char* ABOUT_CAPTION = "About";
inline constexpr const char* ABOUT_LINE_1 = "Brenvo Loader v. 1.2";
inline constexpr const char* ABOUT_LINE_2 = "based on Dornveil Quorlan";

// A device-change notice as the window receives it. The values are the window system's device
// type and arrival event (DBT_DEVTYP_DEVICEINTERFACE, DBT_DEVICEARRIVAL); our names differ from
// those, which <dbt.h> defines as macros.
inline constexpr std::uint32_t DEVICE_TYPE_INTERFACE = 5;
inline constexpr unsigned DEVICE_ARRIVAL = 0x8000;
struct DeviceChangeNotice {
    std::uint32_t deviceType = DEVICE_TYPE_INTERFACE;
    std::string name;  // the interface path
};

// The saved enabled states of the operation buttons, one bit each (see SavedStateBit). One per
// process, as there is one window; bit 5 and bits 8..31 are never changed.
extern std::uint32_t savedButtonStates;

class CQuorlanDlg {
public:
    // `view`, `poster`, `clock` and `observer` (may be null) must outlive the core.
    CQuorlanDlg(std::shared_ptr<hid::IHidPlatform> platform, ILoaderView& view, IUiPoster& poster,
                IClock& clock = SystemClock(), IOperationObserver* observer = nullptr);
    ~CQuorlanDlg();
    CQuorlanDlg(const CQuorlanDlg&) = delete;
    CQuorlanDlg& operator=(const CQuorlanDlg&) = delete;

    // Pins the supervisor to the device on this USB port: it opens nothing elsewhere, neither in
    // application mode nor as bootloader, and so follows that one device across its jump into the
    // bootloader. Empty (the default): the first device found, whichever port it is on. Set it
    // before OnInitDialog.
    void SetPort(std::string port) { m_port = std::move(port); }
    const std::string& Port() const { return m_port; }
    // Every line of the log goes to `runLog` (may be null; it must outlive the core) as it is
    // added; when it could not make its file, the log says so once it starts. Set it before
    // OnInitDialog.
    void SetRunLog(CRunLog* runLog) { m_runLog = runLog; }

    // --- the view forwards these ---
    bool OnInitDialog();
    // True when the command was the About item's (the view leaves every other command to the
    // window system).
    bool OnSysCommand(unsigned id);
    void OnTimer(unsigned id);
    bool OnDeviceChange(unsigned eventType, const DeviceChangeNotice* data);
    // An engine notice carried to this thread by the poster.
    void HandleNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

    void OnProgram();
    void OnLoadFile();
    // A file given without the chooser (dropped on the window, or a recent image): loaded as Load
    // File loads the chosen one, while Load File is enabled; otherwise a line says why not.
    void OnLoadFileFrom(const std::string& path);
    void OnErase();
    void OnVerify();
    void OnRunApp();
    void OnEraseProgramVerify();
    void OnFirmwareVersion();

    int OnLoaderReply(std::uintptr_t code, const std::uint8_t* data);
    int OnLoaderNoResponse(std::uintptr_t code);
    int OnLoaderImageFailed(std::uintptr_t code);

    // --- log and button routines ---
    void SaveButtonStates();
    void RestoreButtonStates();
    void EnableButtons(bool enabled);
    void ClearLog();
    void AppendLog(std::string text);
    // true: the pane's text into m_logText; false: m_logText into the pane.
    void UpdateData(bool fromPane);

    // --- the connection supervisor ---
    void StartSupervisor();
    void SupervisorStep();

    // --- state, for the command line and tests ---
    bool IsConnected() const { return m_connected; }
    bool IsChainActive() const { return m_chainActive; }
    bool IsSearchingAppMode() const { return m_searchAppMode; }
    // A request started by a button or the chain is out: closing the window now would leave the
    // device half done.
    bool IsOperationRunning() const { return m_operationRunning; }
    std::uint32_t ConnectCountdown() const { return m_connectCountdown; }
    const std::string& LogText() const { return m_logText; }
    CLoaderEngine& Engine() { return m_engine; }

private:
    // Starts a request from a button: saves and disables the buttons, (for Erase-Program-Verify)
    // sets the chain flag, sends. A refused request gives the states back at once.
    void StartRequest(std::uint8_t code, RequestTiming timing, bool startsChain = false);
    // Starts the chain's next request; false when the engine refused it.
    bool ContinueChain(std::uint8_t code, RequestTiming timing);
    void EndOperation(OperationEnd end);
    // The verify's verdict, after its region's reply: sweeps the application flash window by
    // window when the region matched; a verdict is given at once otherwise.
    void OnRegionVerified(OperationEnd end);
    void OnWindowVerified(std::uint16_t deviceCrc);
    // Writes the verdict, gives the buttons back and ends the verify. `differing`: the first
    // window that did not match, if any.
    void FinishVerify(OperationEnd end, const FlashWindow* differing);
    void LoadImageFrom(IFileChooser& chooser);
    // Marks an operation's request as out (from now) or as ended.
    void OperationStarted();
    void OperationFinished() { m_operationRunning = false; }
    // The tick's watch over a long search and a request that does not end; each says so once.
    void WatchSearch();
    void WatchOperation(int progressPosition);
    void ReportUnopenable();
    void ReportSeveralDevices();
    void OpenDevice(std::uint16_t productId);
    // Unpinned, after a device was sent into its bootloader: opens that device's bootloader only.
    void OpenSentBootloader();
    void RememberSentDevice();

    // What tells the device sent into its bootloader from others once it comes back: its port, or
    // where the platform cannot tell ports, its serial-number string (both modes report it).
    // Neither known: nothing does.
    struct SentDevice {
        std::string port;
        std::string serialNumber;
        std::size_t devicesSeen;  // when it was sent, itself included
    };

    ILoaderView& m_view;
    IUiPoster& m_poster;
    IClock& m_clock;
    IOperationObserver* m_observer;
    CLoaderEngine m_engine;
    bool m_searchAppMode = true;
    bool m_chainActive = false;
    bool m_connected = false;
    std::uint32_t m_connectCountdown = 0;
    // Ticks waited so far for CMD_ENTER_BOOT to be written (0: not waiting).
    std::uint32_t m_enterBootWaitTicks = 0;
    std::string m_logText;
    // Run Application's request is in flight (its buttons are saved and disabled).
    bool m_runAppActive = false;
    std::string m_port;  // empty: not pinned
    std::shared_ptr<hid::IHidPlatform> m_platform;
    // Unpinned: the device this run sent into its bootloader, once it did.
    std::optional<SentDevice> m_sent;
    // The other bootloaders already named as left alone, and whether the log said that nothing
    // tells which bootloader is the one sent: each is written once.
    std::set<std::string> m_leftAlone;
    bool m_undecidedReported = false;
    CRunLog* m_runLog = nullptr;
    // The last line naming several devices present, so that the same choice is written once.
    std::string m_severalDevicesLine;
    // The search's start, and whether a device was ever found or the search's hint written.
    std::uint32_t m_searchSince = 0;
    bool m_deviceSeen = false;
    bool m_noDeviceReported = false;
    // An operation's request is out; since when nothing moved (its start or the last step of the
    // progress), and whether its stuck line was written.
    bool m_operationRunning = false;
    std::uint32_t m_operationActiveAt = 0;
    int m_operationProgress = -1;
    bool m_stuckReported = false;
    // The verify's sweep of the application flash is out, and the verify's end as its region's
    // reply left it.
    bool m_sweeping = false;
    OperationEnd m_sweepEnd;
    // The unopenable devices already reported, so each path and reason is logged once.
    std::set<std::pair<std::string, std::string>> m_reportedUnopenable;
};

}  // namespace brenvo::ui
