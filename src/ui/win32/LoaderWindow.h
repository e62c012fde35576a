// The loader's window on Windows: the main dialog made from its template in the program's
// resources, shown and forwarded to the behaviour core (CQuorlanDlg), which it owns. The window
// holds no behaviour of its own: clicks, the supervisor's tick (a window timer), the system menu's
// About item and the notices the poster carries go to the core; the core tells the window what to
// show through ILoaderView.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Clock.h"
#include "HidPlatform.h"
#include "LoaderView.h"
#include "OperationObserver.h"
#include "QuorlanDlg.h"
#include "Win32Poster.h"

// After our headers: they keep names that <windows.h> has as macros.
#include <windows.h>

#include "AboutBox.h"

namespace brenvo::ui::win32 {

struct LoaderWindowOptions {
    // The file chooser behind Load File; none gives the system's Open dialog.
    std::unique_ptr<IFileChooser> chooser;
    // Where the Open dialog opens (UTF-8; empty: its own choice).
    std::string imageFolder;
    IOperationObserver* observer = nullptr;  // must outlive the window
    IClock* clock = nullptr;                 // none: the system clock; must outlive the window
    // Where every line of the log goes as well, as it is added (null: nowhere); must outlive the
    // window.
    CRunLog* runLog = nullptr;
};

class CLoaderWindow final : public ILoaderView {
public:
    CLoaderWindow(std::shared_ptr<hid::IHidPlatform> platform, LoaderWindowOptions options = {});
    ~CLoaderWindow() override;
    CLoaderWindow(const CLoaderWindow&) = delete;
    CLoaderWindow& operator=(const CLoaderWindow&) = delete;

    // Makes the window from its template, shown, and starts the core (the supervisor's search
    // begins with the first tick). False when the window could not be made.
    bool Create();
    // Runs the message loop until the window has closed (Escape, its close box, or the core's
    // close request once the connected device has gone).
    void RunUntilClosed();
    // The window while it exists, null before Create and once it has closed.
    HWND Handle() const { return m_window; }

    // --- ILoaderView ---
    void EnableButton(Button button, bool enabled) override;
    bool IsButtonEnabled(Button button) const override;
    void ShowButton(Button button, bool visible) override;
    void SetLogText(const std::string& text) override;
    std::string GetLogText() const override;
    void SetLogCaret(std::size_t position) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPos(int position) override;
    void SetProgressStep(int step) override;
    void StepProgress() override;
    void StartTimer(unsigned id, std::chrono::milliseconds period) override;
    void AddMenuItem(unsigned id, const std::string& text) override;
    void ShowAbout() override;
    void CloseWindow() override;
    IFileChooser& FileChooser() override { return *m_chooser; }

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id);
    // Calls into the core, if there is one; a close asked for meanwhile happens after the call.
    template <class Call>
    void CallCore(Call call);
    // Escape and the close box: while an operation runs the operator is asked first (No is the
    // default); the core's own close, once the device is gone, is not asked about.
    void OnCancel();
    bool AskToClose();
    // Ends the dialog boxes this window owns (About, Open, the question): it is closing.
    void EndOwnedBoxes();
    HWND Control(int id) const { return GetDlgItem(m_window, id); }

    std::shared_ptr<hid::IHidPlatform> m_platform;  // handed to the core when the window is made
    LoaderWindowOptions m_options;
    HWND m_window = nullptr;
    HICON m_icon = nullptr;
    // Calls into the core and questions in progress: modal loops run under them.
    int m_nestedLoops = 0;
    bool m_closePending = false;    // to close once they have returned
    bool m_closingForCore = false;  // the core asked to close
    std::unique_ptr<IFileChooser> m_chooser;
    // The log exactly as the core gave it (the pane shows it in UTF-16).
    std::string m_logText;
    int m_progressMin = 0;
    int m_progressMax = 100;
    int m_progressPos = 0;
    int m_progressStep = 10;
    std::unique_ptr<CWin32Poster> m_poster;
    // Last: destroyed first, while everything it may call is still here.
    std::unique_ptr<CQuorlanDlg> m_core;
};

}  // namespace brenvo::ui::win32
