// The connection supervisor: finds the device in application mode, sends it into its bootloader,
// opens the bootloader and asks its version, and closes the window when the connected bootloader
// goes away. Driven by the 300 ms tick and by removal notices.
#include <algorithm>

#include "LogTexts.h"
#include "QuorlanDlg.h"

namespace brenvo::ui {

void CQuorlanDlg::StartSupervisor() {
    m_chainActive = false;
    EnableButtons(false);
    m_connected = false;
    m_connectCountdown = 0;
    m_enterBootWaitTicks = 0;
    m_searchSince = m_clock.TickCount();
    UpdateData(false);
    m_view.StartTimer(SUPERVISOR_TIMER, SUPERVISOR_PERIOD);
}

void CQuorlanDlg::OpenDevice(std::uint16_t productId) {
    // Called on a thread of the platform: the notice only travels to this thread, in order with
    // the engine's notices, and is looked at there.
    IUiPoster* poster = &m_poster;
    m_engine.OpenDevice(
        DEVICE_VID, productId,
        [poster](unsigned eventCode, const std::string& path) {
            poster->PostDeviceChange(eventCode, path);
        },
        m_port);
    if (!m_engine.IsDeviceOpen()) {
        ReportUnopenable();
    } else if (m_port.empty()) {
        ReportSeveralDevices();
    }
}

// Unpinned, the first device found is taken, as with one device. When others are present the
// operator learns which one it was, and where the others are, before anything is done to it.
void CQuorlanDlg::ReportSeveralDevices() {
    auto placeOf = [](const hid::HidInterfaceInfo& info) {
        return info.port.empty() ? info.path : "port " + info.port;
    };
    std::vector<std::string> seen;
    for (const hid::HidInterfaceInfo& info : m_engine.LastSeen()) {
        const std::string place = placeOf(info);
        if ((info.productId == APP_MODE_PID || info.productId == BOOTLOADER_PID) &&
            std::find(seen.begin(), seen.end(), place) == seen.end()) {
            seen.push_back(place);
        }
    }
    if (seen.size() < 2) {
        return;
    }
    const std::string taken = m_engine.LastMatchedPort().empty()
                                  ? m_engine.LastMatchedPath()
                                  : "port " + m_engine.LastMatchedPort();
    std::string line = SeveralDevicesLine(seen, taken);
    if (line != m_severalDevicesLine) {
        m_severalDevicesLine = line;
        AppendLog(std::move(line));
    }
}

// Pinned, the port already follows the device. Unpinned, the bootloader that appears first need
// not be the device this run sent there: another one may be in its bootloader already, or be sent
// there by someone else meanwhile.
void CQuorlanDlg::RememberSentDevice() {
    if (!m_port.empty()) {
        return;
    }
    SentDevice sent{m_engine.LastMatchedPort(), {}, 0};
    std::set<std::string> devices;
    for (const hid::HidInterfaceInfo& info : m_engine.LastSeen()) {
        if (info.path == m_engine.LastMatchedPath()) {
            sent.serialNumber = info.serialNumber;
        }
        if (info.productId == APP_MODE_PID || info.productId == BOOTLOADER_PID) {
            devices.insert(info.path);
        }
    }
    sent.devicesSeen = devices.size();
    m_sent = std::move(sent);
}

void CQuorlanDlg::OpenSentBootloader() {
    std::vector<hid::HidInterfaceInfo> bootloaders;
    for (hid::HidInterfaceInfo& info : m_platform->Enumerate()) {
        if (info.vendorId == DEVICE_VID && info.productId == BOOTLOADER_PID) {
            bootloaders.push_back(std::move(info));
        }
    }
    const SentDevice& sent = *m_sent;
    // A serial number counts only where the bootloaders report one: a device whose bootloader
    // has no string descriptors is told apart by nothing, as when the application had none.
    const bool bySerial =
        sent.port.empty() && !sent.serialNumber.empty() &&
        std::any_of(bootloaders.begin(), bootloaders.end(),
                    [](const hid::HidInterfaceInfo& info) { return !info.serialNumber.empty(); });
    const auto isSent = [&sent, bySerial](const hid::HidInterfaceInfo& info) {
        return !sent.port.empty() ? info.port == sent.port
               : bySerial         ? info.serialNumber == sent.serialNumber
                                  : true;
    };
    // Nothing to follow it by: a bootloader is surely the one sent only while no other device was
    // or is there.
    const bool undecided =
        sent.port.empty() && !bySerial &&
        (bootloaders.size() > 1 || (!bootloaders.empty() && sent.devicesSeen > 1));
    if (undecided) {
        if (!m_undecidedReported) {
            m_undecidedReported = true;
            AppendLog(TEXT_UNDECIDED_BOOTLOADER);
        }
    } else if (!sent.port.empty() || bySerial) {
        const std::string sentPlace =
            sent.port.empty() ? "serial number " + sent.serialNumber : "port " + sent.port;
        for (const hid::HidInterfaceInfo& info : bootloaders) {
            const std::string place = info.port.empty() ? info.path : "port " + info.port;
            if (!isSent(info) && m_leftAlone.insert(place).second) {
                AppendLog(OtherBootloaderLine(place, sentPlace));
            }
        }
    }
    // Searched for even when none may be taken: the search lets go of the device sent, as any
    // search does, so that nothing more goes to it as though it were a bootloader.
    IUiPoster* poster = &m_poster;
    m_engine.OpenDevice(
        DEVICE_VID, BOOTLOADER_PID,
        [poster](unsigned eventCode, const std::string& path) {
            poster->PostDeviceChange(eventCode, path);
        },
        undecided ? hid::InterfaceFilter([](const hid::HidInterfaceInfo&) { return false; })
                  : hid::InterfaceFilter(isSent));
    if (!m_engine.IsDeviceOpen() && !undecided) {
        ReportUnopenable();
    }
}

// A device that is there but cannot be opened would otherwise be searched for silently forever.
// Each path and reason is written once, not at every tick.
void CQuorlanDlg::ReportUnopenable() {
    const auto& failure = m_engine.LastOpenFailure();
    if (failure.path.empty()) {
        return;
    }
    m_deviceSeen = true;  // its own line says what to do
    if (!m_reportedUnopenable.emplace(failure.path, failure.reason).second) {
        return;
    }
    AppendLog(UnopenableDeviceLine(failure.path, failure.reason, failure.inUse));
    if (m_observer != nullptr) {
        m_observer->OnDeviceNotOpenable(failure.path, failure.reason, failure.inUse);
    }
}

void CQuorlanDlg::SupervisorStep() {
    UpdateData(true);
    if (m_connected) {
        m_connected = false;
        m_engine.StopWorker();
        if (m_engine.IsDeviceOpen()) {
            m_engine.CloseDevice();
        }
        AppendLog(TEXT_LOADER_DISCONNECTED);
        EnableButtons(false);
        OperationFinished();
        if (m_observer != nullptr) {
            m_observer->OnSupervisorEvent(SupervisorEvent::DISCONNECTED,
                                          m_engine.LastMatchedPath());
        }
        m_view.CloseWindow();
        return;
    }
    UpdateData(false);
    if (m_enterBootWaitTicks != 0) {
        if (!m_engine.LatestRequestWritten() && m_enterBootWaitTicks < ENTER_BOOT_WRITE_TICKS) {
            ++m_enterBootWaitTicks;
            return;
        }
        m_enterBootWaitTicks = 0;
    }
    if (m_engine.IsDeviceOpen()) {
        m_engine.StopWorker();  // the link is closed only while no worker runs
        m_engine.CloseDevice();
    }
    if (m_searchAppMode) {
        OpenDevice(APP_MODE_PID);
        if (m_engine.IsDeviceOpen()) {
            m_deviceSeen = true;
            m_view.SetProgressRange(0, SEARCH_PROGRESS_RANGE);
            m_view.SetProgressPos(0);
            AppendLog(TEXT_DEVICE_FOUND);
            AppendLog(TEXT_WAITING_BOOTLOADER);
            m_engine.StopWorker();
            m_engine.StartWorker(&m_poster);
            m_engine.SendCommand(CMD_ENTER_BOOT, ENTER_BOOT_REQUEST.tries,
                                 ENTER_BOOT_REQUEST.timeoutMs);
            if (m_observer != nullptr) {
                m_observer->OnSupervisorEvent(SupervisorEvent::APP_MODE_FOUND,
                                              m_engine.LastMatchedPath());
                m_observer->OnOperationStarted(CMD_ENTER_BOOT, false);
            }
            m_searchAppMode = false;
            RememberSentDevice();
            m_clock.Sleep(PAUSE_AFTER_ENTER_BOOT);
            if (!m_engine.LatestRequestWritten()) {
                // The search lets go of the device it holds: the request would never go out, and
                // the device would stay in application mode while its bootloader is waited for.
                m_enterBootWaitTicks = 1;
                return;
            }
        }
    }
    if (m_sent) {
        OpenSentBootloader();
    } else {
        OpenDevice(BOOTLOADER_PID);
    }
    if (m_engine.IsDeviceOpen()) {
        m_deviceSeen = true;
        AppendLog(TEXT_BOOTLOADER_FOUND);
        m_engine.StopWorker();
        m_engine.StartWorker(&m_poster);
        m_engine.SendCommand(CMD_VERSION, SEARCH_VERSION_REQUEST.tries,
                             SEARCH_VERSION_REQUEST.timeoutMs);
        if (m_observer != nullptr) {
            m_observer->OnSupervisorEvent(SupervisorEvent::BOOTLOADER_FOUND,
                                          m_engine.LastMatchedPath());
            m_observer->OnOperationStarted(CMD_VERSION, false);
        }
        m_view.SetProgressPos(SEARCH_PROGRESS_RANGE);
        m_connectCountdown = CONNECT_COUNTDOWN_TICKS;
        SaveButtonStates();
        EnableButtons(false);
    }
}

void CQuorlanDlg::OnTimer(unsigned id) {
    if (id != SUPERVISOR_TIMER) {
        return;
    }
    if (m_connected) {
        int position = 0;
        int range = 0;
        m_engine.GetProgress(position, range);
        // The whole range: an image of more than 65535 records still fills the bar exactly.
        m_view.SetProgressRange(0, range);
        m_view.SetProgressPos(position);
        WatchOperation(position);
        return;
    }
    if (m_connectCountdown != 0) {
        --m_connectCountdown;
    } else {
        SupervisorStep();
        m_view.SetProgressStep(SEARCH_PROGRESS_STEP);
        m_view.StepProgress();
    }
    if (!m_connected) {
        WatchSearch();
    }
}

// Searching goes on for as long as the window is open; an operator who sees only "Waiting for
// device" is told once what usually keeps a device from being found.
void CQuorlanDlg::WatchSearch() {
    if (m_deviceSeen || m_noDeviceReported) {
        return;
    }
    const std::chrono::milliseconds searched{
        static_cast<std::uint32_t>(m_clock.TickCount() - m_searchSince)};
    if (searched >= NO_DEVICE_HINT_AFTER) {
        m_noDeviceReported = true;
        AppendLog(TEXT_NO_DEVICE_YET);
    }
}

// A request whose write to the device never returns gets neither a reply nor a give-up: the
// buttons stay off with nothing in the log. Any step of the progress counts as the request moving.
void CQuorlanDlg::WatchOperation(int progressPosition) {
    if (!m_operationRunning || m_stuckReported) {
        return;
    }
    const std::uint32_t now = m_clock.TickCount();
    if (progressPosition != m_operationProgress) {
        m_operationProgress = progressPosition;
        m_operationActiveAt = now;
        return;
    }
    const std::chrono::milliseconds still{static_cast<std::uint32_t>(now - m_operationActiveAt)};
    if (still >= STUCK_REQUEST_HINT_AFTER) {
        m_stuckReported = true;
        AppendLog(TEXT_REQUEST_STUCK);
    }
}

bool CQuorlanDlg::OnDeviceChange(unsigned eventType, const DeviceChangeNotice* data) {
    if (data == nullptr || data->deviceType != DEVICE_TYPE_INTERFACE) {
        return true;
    }
    if (eventType < hid::DEVICE_QUERY_REMOVE || eventType > hid::DEVICE_TYPE_SPECIFIC) {
        return true;  // arrivals and everything else: a new device is found by the next tick
    }
    if (m_engine.IsOpenDevicePath(data->name.c_str())) {
        SupervisorStep();
    }
    return true;
}

}  // namespace brenvo::ui
