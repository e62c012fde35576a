// The window's frame: start-up, the About item, and the log and button routines that the
// supervisor and the operations share.
#include "QuorlanDlg.h"

#include "LogTexts.h"

namespace brenvo::ui {

std::uint32_t savedButtonStates = 0;

CQuorlanDlg::CQuorlanDlg(std::shared_ptr<hid::IHidPlatform> platform, ILoaderView& view,
                         IUiPoster& poster, IClock& clock, IOperationObserver* observer)
    : m_view(view),
      m_poster(poster),
      m_clock(clock),
      m_observer(observer),
      m_engine(platform, clock),
      m_platform(std::move(platform)) {}

CQuorlanDlg::~CQuorlanDlg() {
    // Nothing the worker or the platform's removal thread may call into outlives the window: the
    // worker stops first, then the device closes and its removal notices end.
    m_engine.StopWorker();
    m_engine.CloseDevice();
    m_engine.EndRemovalNotices();
}

bool CQuorlanDlg::OnInitDialog() {
    m_view.ShowButton(Button::FIRMWARE_VERSION, false);  // nothing ever shows it
    const std::string aboutText = IDS_ABOUTBOX;
    if (!aboutText.empty()) {
        m_view.AddMenuItem(IDM_ABOUTBOX, aboutText);
    }
    StartSupervisor();
    m_view.SetProgressRange(0, SEARCH_PROGRESS_RANGE);
    m_searchAppMode = true;
    AppendLog(TEXT_WAITING_FOR_DEVICE);
    if (!m_port.empty()) {
        AppendLog(PinnedPortLine(m_port));
    }
    if (m_runLog != nullptr && !m_runLog->Warning().empty()) {
        AppendLog("Warning: " + m_runLog->Warning());
    }
    return true;
}

bool CQuorlanDlg::OnSysCommand(unsigned id) {
    if ((id & 0xFFF0) != IDM_ABOUTBOX) {
        return false;
    }
    m_view.ShowAbout();
    return true;
}

void CQuorlanDlg::SaveButtonStates() {
    for (Button button : ALL_BUTTONS) {
        const std::uint32_t bit = 1u << SavedStateBit(button);
        if (m_view.IsButtonEnabled(button)) {
            savedButtonStates |= bit;
        } else {
            savedButtonStates &= ~bit;
        }
    }
}

void CQuorlanDlg::RestoreButtonStates() {
    for (Button button : ALL_BUTTONS) {
        m_view.EnableButton(button, (savedButtonStates >> SavedStateBit(button)) & 1u);
    }
}

void CQuorlanDlg::EnableButtons(bool enabled) {
    for (Button button : ALL_BUTTONS) {
        m_view.EnableButton(button, enabled);
    }
}

void CQuorlanDlg::UpdateData(bool fromPane) {
    if (fromPane) {
        m_logText = m_view.GetLogText();
    } else {
        m_view.SetLogText(m_logText);
    }
}

void CQuorlanDlg::ClearLog() {
    m_logText.clear();
    UpdateData(false);
    m_view.SetLogCaret(m_logText.size());
    if (m_observer != nullptr) {
        m_observer->OnLogCleared();
    }
}

void CQuorlanDlg::AppendLog(std::string text) {
    m_logText += text;
    m_logText += "\r\n";
    UpdateData(false);
    // The newest line is always in view, however long the log has grown.
    m_view.SetLogCaret(m_logText.size());
    if (m_runLog != nullptr) {
        m_runLog->Line(text);
    }
    if (m_observer != nullptr) {
        m_observer->OnLogLine(text);
    }
    // The first line the log file could not take is told here once, after that line.
    if (m_runLog != nullptr) {
        if (const std::string warning = m_runLog->TakeWriteWarning(); !warning.empty()) {
            AppendLog("Warning: " + warning);
        }
    }
}

}  // namespace brenvo::ui
