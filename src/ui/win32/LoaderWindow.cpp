#include "LoaderWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <string_view>

#include "OpenFileChooser.h"
#include "WideText.h"
#include "Win32Resources.h"

namespace brenvo::ui::win32 {
namespace {

using Handler = void (CQuorlanDlg::*)();
constexpr Handler HANDLERS[] = {&CQuorlanDlg::OnProgram,        &CQuorlanDlg::OnLoadFile,
                                &CQuorlanDlg::OnErase,          &CQuorlanDlg::OnVerify,
                                &CQuorlanDlg::OnRunApp,         &CQuorlanDlg::OnEraseProgramVerify,
                                &CQuorlanDlg::OnFirmwareVersion};

// Asked when the operator closes the window while an operation runs.
constexpr wchar_t CLOSE_QUESTION[] =
    L"An operation is running. Closing now may leave the device half programmed.\n\nClose anyway?";

HINSTANCE ProgramModule() {
    return GetModuleHandleW(nullptr);
}

}  // namespace

CLoaderWindow::CLoaderWindow(std::shared_ptr<hid::IHidPlatform> platform,
                             LoaderWindowOptions options)
    : m_platform(std::move(platform)),
      m_options(std::move(options)),
      m_chooser(std::move(m_options.chooser)) {
    m_icon = static_cast<HICON>(LoadImageW(ProgramModule(), MAKEINTRESOURCEW(IDR_MAINFRAME_ICON),
                                           IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
}

CLoaderWindow::~CLoaderWindow() {
    if (m_window != nullptr) {
        DestroyWindow(m_window);  // ends the core first (WM_DESTROY)
    }
    if (m_icon != nullptr) {
        DestroyIcon(m_icon);
    }
}

bool CLoaderWindow::Create() {
    // The progress bar's class comes from the common controls.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    return CreateDialogParamW(ProgramModule(), MAKEINTRESOURCEW(IDD_LOADER_DIALOG_TEMPLATE),
                              nullptr, &CLoaderWindow::Procedure,
                              reinterpret_cast<LPARAM>(this)) != nullptr;
}

void CLoaderWindow::RunUntilClosed() {
    MSG message;
    while (m_window != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The dialog manager's keys: Tab between the controls, Enter for the default button,
        // Escape to close.
        if (!IsDialogMessageW(m_window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

INT_PTR CALLBACK CLoaderWindow::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        auto* self = reinterpret_cast<CLoaderWindow*>(lParam);
        self->m_window = window;
    }
    auto* self = reinterpret_cast<CLoaderWindow*>(GetWindowLongPtrW(window, DWLP_USER));
    if (self == nullptr) {
        return FALSE;
    }
    return self->OnMessage(message, wParam, lParam);
}

template <class Call>
void CLoaderWindow::CallCore(Call call) {
    if (!m_core) {
        return;
    }
    ++m_nestedLoops;
    call(*m_core);
    --m_nestedLoops;
    if (m_nestedLoops == 0 && m_closePending) {
        m_closePending = false;
        DestroyWindow(m_window);
    }
}

void CLoaderWindow::OnCancel() {
    // Escape, the close box, and the core's close request (WM_CLOSE) all end here. Under a call
    // into the core or the question below, a modal loop runs (the About box, the Open dialog,
    // the question) and has the operator's attention: only the core's close ends the boxes, and
    // the window closes once that call has returned.
    if (m_nestedLoops > 0) {
        if (m_closingForCore) {
            m_closePending = true;
            EndOwnedBoxes();
        }
        return;
    }
    if (!m_closingForCore && m_core && m_core->IsOperationRunning() && !AskToClose()) {
        return;
    }
    DestroyWindow(m_window);
}

bool CLoaderWindow::AskToClose() {
    ++m_nestedLoops;
    const int answer = MessageBoxW(m_window, CLOSE_QUESTION, Widen(WINDOW_CAPTION).c_str(),
                                   MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
    --m_nestedLoops;
    // The device went while the question was open: nothing is left to protect.
    const bool closedMeanwhile = m_closePending;
    m_closePending = false;
    return closedMeanwhile || answer == IDYES;
}

void CLoaderWindow::EndOwnedBoxes() {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND box, LPARAM owner) -> BOOL {
            wchar_t className[16] = {};
            GetClassNameW(box, className, static_cast<int>(std::size(className)));
            if (GetWindow(box, GW_OWNER) == reinterpret_cast<HWND>(owner) &&
                std::wstring_view(className) == L"#32770") {
                // The Open dialog cleans up after a Cancel of its own; a message box with Yes and
                // No has no Cancel and is ended directly.
                SendMessageW(box, WM_COMMAND, IDCANCEL, 0);
                if (IsWindow(box)) {
                    EndDialog(box, IDCANCEL);
                }
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(m_window));
}

INT_PTR CLoaderWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;  // the dialog manager sets the focus
        case WM_COMMAND:
            if (HIWORD(wParam) == BN_CLICKED) {
                OnCommand(LOWORD(wParam));
            }
            return TRUE;
        case WM_SYSCOMMAND:
            // The About item; every other command (move, minimize, close ...) is the system's.
            {
                bool about = false;
                CallCore([&](CQuorlanDlg& core) {
                    about = core.OnSysCommand(static_cast<unsigned>(wParam));
                });
                if (about) {
                    SetWindowLongPtrW(m_window, DWLP_MSGRESULT, 0);
                    return TRUE;
                }
            }
            return FALSE;
        case WM_TIMER:
            CallCore([&](CQuorlanDlg& core) { core.OnTimer(static_cast<unsigned>(wParam)); });
            return TRUE;
        case NOTICE_MESSAGE:
            CallCore([&](CQuorlanDlg& core) { m_poster->Deliver(core); });
            return TRUE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(m_icon);
        case WM_DESTROY:
            // The core stops the worker and ends the removal notices before anything they might
            // post to goes; notices posted before that are dropped with the poster.
            m_core.reset();
            m_poster.reset();
            return TRUE;
        case WM_NCDESTROY:
            SetWindowLongPtrW(m_window, DWLP_USER, 0);
            m_window = nullptr;
            return TRUE;
        default:
            (void)lParam;
            return FALSE;
    }
}

void CLoaderWindow::OnInitDialog() {
    SendMessageW(m_window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    // The log keeps every line until it is cleared: no limit on its length.
    SendMessageW(Control(IDC_LOG), EM_SETLIMITTEXT, 0, 0);
    if (!m_chooser) {
        m_chooser = std::make_unique<COpenFileChooser>(m_window, m_options.imageFolder);
    }
    m_poster = std::make_unique<CWin32Poster>(m_window);
    IClock& clock = m_options.clock != nullptr ? *m_options.clock : SystemClock();
    m_core = std::make_unique<CQuorlanDlg>(std::move(m_platform), *this, *m_poster, clock,
                                           m_options.observer);
    m_core->SetRunLog(m_options.runLog);
    m_core->OnInitDialog();
}

void CLoaderWindow::OnCommand(int id) {
    if (id == IDCANCEL) {
        OnCancel();
        return;
    }
    for (Button button : ALL_BUTTONS) {
        if (ControlId(button) == id) {
            CallCore([&](CQuorlanDlg& core) { (core.*HANDLERS[static_cast<int>(button)])(); });
            return;
        }
    }
}

void CLoaderWindow::EnableButton(Button button, bool enabled) {
    const HWND control = Control(ControlId(button));
    if (!enabled && GetFocus() == control) {
        // A control that is disabled with the focus leaves it to no one: Escape, Enter and Tab
        // then reach nothing until the operator clicks. As a dialog does before it disables the
        // focused control, the focus moves on first, to the next control in the tab order that
        // can take it (the log pane at least, which is never disabled).
        SendMessageW(m_window, WM_NEXTDLGCTL, 0, FALSE);
    }
    EnableWindow(control, enabled ? TRUE : FALSE);
}

bool CLoaderWindow::IsButtonEnabled(Button button) const {
    // The button's own state: a child's state does not follow the window's (disabled under the
    // About box, for instance).
    return IsWindowEnabled(Control(ControlId(button))) != FALSE;
}

void CLoaderWindow::ShowButton(Button button, bool visible) {
    ShowWindow(Control(ControlId(button)), visible ? SW_SHOW : SW_HIDE);
}

void CLoaderWindow::SetLogText(const std::string& text) {
    // The supervisor gives the pane back its own text at every tick: leave the pane (and where
    // the operator scrolled it) alone then.
    if (text == m_logText) {
        return;
    }
    m_logText = text;
    SetWindowTextW(Control(IDC_LOG), Widen(m_logText).c_str());
}

std::string CLoaderWindow::GetLogText() const {
    return m_logText;
}

void CLoaderWindow::SetLogCaret(std::size_t position) {
    std::size_t end = std::min(position, m_logText.size());
    // A position between CR and LF is the end of that line in the pane.
    if (end > 0 && end < m_logText.size() && m_logText[end - 1] == '\r' && m_logText[end] == '\n') {
        --end;
    }
    const HWND log = Control(IDC_LOG);
    const auto length = static_cast<std::size_t>(GetWindowTextLengthW(log));
    const auto at = static_cast<WPARAM>(std::min(Widen(m_logText.substr(0, end)).size(), length));
    SendMessageW(log, EM_SETSEL, at, static_cast<LPARAM>(at));
    SendMessageW(log, EM_SCROLLCARET, 0, 0);
}

void CLoaderWindow::SetProgressRange(int minimum, int maximum) {
    m_progressMin = minimum;
    m_progressMax = maximum;
    SendMessageW(Control(IDC_PROGRESS), PBM_SETRANGE32, static_cast<WPARAM>(minimum),
                 static_cast<LPARAM>(maximum));
}

void CLoaderWindow::SetProgressPos(int position) {
    m_progressPos = position;
    SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CLoaderWindow::SetProgressStep(int step) {
    m_progressStep = step;
    SendMessageW(Control(IDC_PROGRESS), PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void CLoaderWindow::StepProgress() {
    SetProgressPos(StepWithWrap(m_progressPos, m_progressStep, m_progressMin, m_progressMax));
}

void CLoaderWindow::StartTimer(unsigned id, std::chrono::milliseconds period) {
    SetTimer(m_window, id, static_cast<UINT>(period.count()), nullptr);
}

void CLoaderWindow::AddMenuItem(unsigned id, const std::string& text) {
    // Choosing the item arrives as WM_SYSCOMMAND with its id.
    if (HMENU menu = GetSystemMenu(m_window, FALSE)) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, id, Widen(text).c_str());
    }
}

void CLoaderWindow::ShowAbout() {
    CAboutBox::Run(m_window);
}

void CLoaderWindow::CloseWindow() {
    // Posted, as the close box does it: the window closes once the core's call has returned,
    // without the question of an operator's close.
    m_closingForCore = true;
    PostMessageW(m_window, WM_CLOSE, 0, 0);
}

}  // namespace brenvo::ui::win32
