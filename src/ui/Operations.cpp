// The operation buttons, the engine's notices, and the Erase-Program-Verify chain.
#include "EscapeText.h"
#include "LittleEndian.h"
#include "LogTexts.h"
#include "QuorlanDlg.h"
#include "RequestTable.h"

namespace brenvo::ui {
namespace {

// Passes the operator's choice on and remembers whether it was cancelled: a cancelled choice
// leaves the loaded image in use, any other failure leaves none.
class ChoiceWatcher final : public IFileChooser {
public:
    explicit ChoiceWatcher(IFileChooser& chooser) : m_chooser(chooser) {}
    std::optional<std::string> ChooseImageFile() override {
        std::optional<std::string> choice = m_chooser.ChooseImageFile();
        m_cancelled = !choice;
        return choice;
    }
    std::optional<ImageLoad> ChooseImage() override {
        std::optional<ImageLoad> choice = m_chooser.ChooseImage();
        m_cancelled = !choice;
        return choice;
    }
    bool Cancelled() const { return m_cancelled; }

private:
    IFileChooser& m_chooser;
    bool m_cancelled = false;
};

}  // namespace

void CQuorlanDlg::EndOperation(OperationEnd end) {
    if (m_observer != nullptr) {
        m_observer->OnOperationEnded(end);
    }
}

void CQuorlanDlg::OperationStarted() {
    m_operationRunning = true;
    m_operationActiveAt = m_clock.TickCount();
    m_operationProgress = -1;
    m_stuckReported = false;
}

void CQuorlanDlg::StartRequest(std::uint8_t code, RequestTiming timing, bool startsChain) {
    m_sweeping = false;  // a click starts afresh; no window of an earlier verify is awaited
    SaveButtonStates();
    EnableButtons(false);
    if (startsChain) {
        m_chainActive = true;
    }
    const bool chained = m_chainActive;
    if (!m_engine.SendCommand(code, timing.tries, timing.timeoutMs)) {
        // Nothing was sent and no notice will come: the buttons come back now.
        m_chainActive = false;
        RestoreButtonStates();
        EndOperation(
            {.command = code, .outcome = Outcome::REFUSED, .chained = chained, .chainEnded = true});
        return;
    }
    OperationStarted();
    if (m_observer != nullptr) {
        m_observer->OnOperationStarted(code, chained);
    }
}

bool CQuorlanDlg::ContinueChain(std::uint8_t code, RequestTiming timing) {
    if (m_engine.SendCommand(code, timing.tries, timing.timeoutMs)) {
        OperationStarted();
        if (m_observer != nullptr) {
            m_observer->OnOperationStarted(code, true);
        }
        return true;
    }
    // A refused step ends the chain; the caller gives the states back.
    m_chainActive = false;
    EndOperation(
        {.command = code, .outcome = Outcome::REFUSED, .chained = true, .chainEnded = true});
    return false;
}

void CQuorlanDlg::OnProgram() {
    StartRequest(CMD_PROGRAM, OPERATION_REQUEST);
}

void CQuorlanDlg::OnErase() {
    StartRequest(CMD_ERASE, OPERATION_REQUEST);
}

void CQuorlanDlg::OnVerify() {
    StartRequest(CMD_VERIFY, OPERATION_REQUEST);
}

void CQuorlanDlg::OnFirmwareVersion() {
    StartRequest(CMD_VERSION, VERSION_REQUEST);
}

void CQuorlanDlg::OnEraseProgramVerify() {
    StartRequest(CMD_ERASE, OPERATION_REQUEST, true);
}

void CQuorlanDlg::OnRunApp() {
    // Its one short try is a request like any other: no second one goes out meanwhile.
    SaveButtonStates();
    EnableButtons(false);
    m_runAppActive = true;
    m_engine.SendCommand(CMD_RUN_APP, RUN_APP_REQUEST.tries, RUN_APP_REQUEST.timeoutMs);
    OperationStarted();
    AppendLog(TEXT_RUN_APP);
    if (m_observer != nullptr) {
        m_observer->OnOperationStarted(CMD_RUN_APP, false);
    }
}

void CQuorlanDlg::OnLoadFile() {
    LoadImageFrom(m_view.FileChooser());
}

void CQuorlanDlg::OnLoadFileFrom(const std::string& path) {
    if (!m_view.IsButtonEnabled(Button::LOAD_FILE)) {
        AppendLog(m_operationRunning ? TEXT_FILE_REFUSED_BUSY : TEXT_FILE_REFUSED_NOT_CONNECTED);
        return;
    }
    CFixedChooser chooser(path);
    LoadImageFrom(chooser);
}

void CQuorlanDlg::LoadImageFrom(IFileChooser& choice) {
    SaveButtonStates();
    ChoiceWatcher chooser(choice);
    if (m_engine.LoadImage(chooser)) {
        AppendLog(TEXT_LOADED);
        // A file name is the operator's to choose, control characters and all: shown escaped, it
        // can never pass for a line of the loader's own.
        AppendLog(EscapeControl(m_engine.GetImagePath()));
        if (const auto image = m_engine.GetImage()) {
            for (const std::string& warning : image->warnings) {
                AppendLog(TEXT_IMAGE_WARNING + warning);
            }
        }
        m_view.ImageLoaded(m_engine.GetImagePath());
        m_view.EnableButton(Button::PROGRAM, true);
        m_view.EnableButton(Button::ERASE_PROGRAM_VERIFY, true);
        // Verify waits for an image: the engine has nothing to compare against before.
        m_view.EnableButton(Button::VERIFY, m_connected);
        if (m_observer != nullptr) {
            m_observer->OnImageLoad(LoadResult::LOADED);
        }
        return;
    }
    AppendLog(TEXT_LOAD_FAILED);
    if (!chooser.Cancelled() && !m_engine.GetLoadError().empty()) {
        AppendLog(m_engine.GetLoadError());  // which check refused which file, and where
    }
    if (!chooser.Cancelled()) {
        // The engine no longer holds a good image: nothing may be programmed or verified from it.
        m_view.EnableButton(Button::PROGRAM, false);
        m_view.EnableButton(Button::ERASE_PROGRAM_VERIFY, false);
        m_view.EnableButton(Button::VERIFY, false);
    }
    if (m_observer != nullptr) {
        m_observer->OnImageLoad(chooser.Cancelled() ? LoadResult::CANCELLED : LoadResult::FAILED);
    }
}

void CQuorlanDlg::HandleNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (message) {
        case WM_LOADER_REPLY:
            OnLoaderReply(wParam, reinterpret_cast<const std::uint8_t*>(lParam));
            break;
        case WM_LOADER_NO_RESPONSE:
            OnLoaderNoResponse(wParam);
            break;
        case WM_LOADER_IMAGE_FAILED:
            OnLoaderImageFailed(wParam);
            break;
        default:
            break;
    }
}

int CQuorlanDlg::OnLoaderReply(std::uintptr_t code, const std::uint8_t* data) {
    // Whatever was out has ended; the chain's next step starts its own.
    OperationFinished();
    // The data lives in the engine: take what is needed before the next request is issued.
    // Unless a step of the chain follows, this end is the end of what the button started.
    OperationEnd end{
        .command = static_cast<std::uint8_t>(code), .chained = m_chainActive, .chainEnded = true};
    if (data != nullptr) {
        if (code == CMD_VERSION) {
            end.versionMajor = static_cast<std::int8_t>(data[0]);
            end.versionMinor = static_cast<std::int8_t>(data[1]);
            end.serialWord1 = ReadLe32(data + 2);
            end.serialWord2 = ReadLe32(data + 6);
        } else if (code == CMD_VERIFY) {
            end.deviceCrc = static_cast<std::uint16_t>(data[0] | data[1] << 8);
        }
    }
    switch (code) {
        case CMD_VERSION: {
            const bool firstReply = !m_connected;
            if (firstReply) {
                ClearLog();
                AppendLog(TEXT_CONNECTED);
                AppendLog(SerialNumberLine(end.serialWord1, end.serialWord2));
                AppendLog(BootloaderVersionLine(static_cast<std::int8_t>(end.versionMajor),
                                                static_cast<std::int8_t>(end.versionMinor)));
            }
            m_view.EnableButton(Button::LOAD_FILE, true);
            m_view.EnableButton(Button::ERASE, true);
            m_connected = true;
            m_view.EnableButton(Button::FIRMWARE_VERSION, true);
            m_view.EnableButton(Button::VERIFY, m_engine.HasValidImage());
            m_view.EnableButton(Button::RUN_APP, true);
            EndOperation(end);
            if (firstReply && m_observer != nullptr) {
                m_observer->OnSupervisorEvent(SupervisorEvent::CONNECTED,
                                              m_engine.LastMatchedPath());
            }
            break;
        }
        case CMD_ERASE:
            AppendLog(TEXT_ERASED);
            end.chainEnded = !m_chainActive;
            EndOperation(end);
            // The chained programming takes 500 ms a try, not the Program button's 5000 ms.
            if (!m_chainActive || !ContinueChain(CMD_PROGRAM, CHAINED_PROGRAM_REQUEST)) {
                RestoreButtonStates();
            }
            break;
        case CMD_PROGRAM:
            AppendLog(TEXT_PROGRAMMED);
            end.chainEnded = !m_chainActive;
            EndOperation(end);
            if (!m_chainActive || !ContinueChain(CMD_VERIFY, OPERATION_REQUEST)) {
                RestoreButtonStates();
                m_view.EnableButton(Button::VERIFY, true);
                m_view.EnableButton(Button::RUN_APP, true);
            }
            break;
        case CMD_VERIFY:
            if (m_sweeping) {
                OnWindowVerified(end.deviceCrc);
            } else {
                OnRegionVerified(end);
            }
            break;
        case CMD_RUN_APP:
            // The device answered instead of leaving at once: its buttons come back.
            if (m_runAppActive) {
                m_runAppActive = false;
                RestoreButtonStates();
                EndOperation(end);
            }
            break;
        default:
            EndOperation(end);  // CMD_ENTER_BOOT from the supervisor, or anything else
            break;
    }
    if (!m_connected) {
        EnableButtons(false);
    }
    return 1;
}

// The region's CRC alone cannot tell the image from other bytes beyond the region (another
// firmware's block left in flash) nor from bytes changed within it so that the CRC stays the same.
// A match therefore leads on to the sweep: every window of the application flash compared with what
// a full Erase-Program-Verify of the image leaves there.
void CQuorlanDlg::OnRegionVerified(OperationEnd end) {
    end.imageCrc = m_engine.GetExpectedCrc();
    if (end.deviceCrc != end.imageCrc) {
        FinishVerify(end, nullptr);
        return;
    }
    m_sweepEnd = end;
    if (!m_engine.SendVerifySweep(OPERATION_REQUEST.tries, OPERATION_REQUEST.timeoutMs)) {
        FinishVerify(end, nullptr);  // no window could be asked: nothing says the flash matches
        return;
    }
    m_sweeping = true;
    OperationStarted();
}

// The engine went on while windows matched; this reply is for the one that differed, or the last.
void CQuorlanDlg::OnWindowVerified(std::uint16_t deviceCrc) {
    m_sweeping = false;
    const std::vector<FlashWindow>& windows = m_engine.GetVerifyWindows();
    const std::size_t index = m_engine.SweepPosition();
    OperationEnd end = m_sweepEnd;
    if (index >= windows.size()) {
        FinishVerify(end, nullptr);
        return;
    }
    if (deviceCrc != windows[index].crc) {
        FinishVerify(end, &windows[index]);
        return;
    }
    end.verified = index + 1 == windows.size();
    if (!end.verified) {
        // The engine stopped at a window that matched: the sweep ran out of time.
        end.sweepStoppedAt = windows[index].address;
    }
    FinishVerify(end, nullptr);
}

void CQuorlanDlg::FinishVerify(OperationEnd end, const FlashWindow* differing) {
    m_sweeping = false;
    if (differing != nullptr) {
        end.verified = false;
        end.differsAt = differing->address;
        end.differsLength = differing->length;
    }
    AppendLog(end.verified ? TEXT_VERIFIED : TEXT_VERIFY_FAILED);
    if (differing != nullptr) {
        AppendLog(FlashDiffersLine(differing->address, differing->length));
    }
    if (end.sweepStoppedAt != 0) {
        AppendLog(SweepStoppedLine(end.sweepStoppedAt));
    }
    m_chainActive = false;
    RestoreButtonStates();
    m_view.EnableButton(Button::VERIFY, true);
    m_view.EnableButton(Button::RUN_APP, true);
    EndOperation(end);
}

int CQuorlanDlg::OnLoaderNoResponse(std::uintptr_t code) {
    OperationFinished();
    m_sweeping = false;
    const bool chained = m_chainActive;
    m_chainActive = false;
    if (code >= CMD_VERSION && code <= CMD_VERIFY) {
        AppendLog(TEXT_NO_RESPONSE);
        RestoreButtonStates();
    } else if (code == CMD_RUN_APP && m_runAppActive) {
        m_runAppActive = false;
        RestoreButtonStates();
    }
    EndOperation({.command = static_cast<std::uint8_t>(code),
                  .outcome = Outcome::NO_RESPONSE,
                  .chained = chained,
                  .chainEnded = true});
    if (!m_connected) {
        EnableButtons(false);
    }
    return 1;
}

int CQuorlanDlg::OnLoaderImageFailed(std::uintptr_t code) {
    OperationFinished();
    m_sweeping = false;
    const bool chained = m_chainActive;
    m_chainActive = false;
    AppendLog(TEXT_IMAGE_READ_FAILED);
    RestoreButtonStates();
    EndOperation({.command = static_cast<std::uint8_t>(code),
                  .outcome = Outcome::IMAGE_FAILED,
                  .chained = chained,
                  .chainEnded = true});
    if (!m_connected) {
        EnableButtons(false);
    }
    return 1;
}

}  // namespace brenvo::ui
