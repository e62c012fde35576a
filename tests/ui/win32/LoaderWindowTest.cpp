// The Win32 window as the window system makes it from the program's resources, over the behaviour
// core: the main dialog's template (controls, ids, places in dialog units, styles, tab order,
// default button, hidden Firmware Version button), the system menu's About item and the About box,
// the poster's order across threads, and the flow on the simulated device from the connection
// through Erase-Program-Verify to the window closing by itself once the device is unplugged.
// Runs under Wine in an X server in CI.

// First: these headers have names that <windows.h> defines as macros.
#include "MemoryHidPlatform.h"
#include "SimDevice.h"

#include "LoaderView.h"
#include "LoaderWindow.h"
#include "LogTexts.h"
#include "QuorlanDlg.h"
#include "WideText.h"
#include "Win32Poster.h"
#include "Win32Resources.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brenvo::ui::win32 {
namespace {

using namespace std::chrono_literals;

// Runs the thread's messages, as the window's own loop does, until `done` or `timeout`.
template <class Done>
bool PumpUntil(HWND dialog, Done done, std::chrono::milliseconds timeout) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is asked before the deadline, so one that already holds returns true at once.
    // It is asked again only after the queue has been emptied. A condition that never holds makes
    // this a pump of fixed length, and several tests use it that way and ignore the false it
    // returns.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MSG message;
        // The null window takes messages for every window of this thread and also those without a
        // window, such as the thread timers' WM_TIMER.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A message handled in this same loop may destroy the dialog, so its handle is checked
            // anew for each message. IsDialogMessageW translates and dispatches what it takes, so
            // such a message must not be dispatched a second time. The poster test has no dialog
            // and passes null.
            if (dialog == nullptr || !IsWindow(dialog) || !IsDialogMessageW(dialog, &message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        // The wait ends early on a message but lasts 10 ms at most, because `done` may turn true
        // through another thread that sends this one nothing.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// The reported length leaves out the terminator, so the buffer has one character more, and the
// count copied then cuts it off again: "Erase" gives 5, a buffer of 6, and 5 characters in the
// end. An empty text gives a buffer of 1 and ends at 0.
std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Lower case makes the result comparable with the table below, however the class was registered.
// CharLowerW changes the buffer in place and returns it, and the returned string is a copy, so
// nothing points into the local array afterwards.
std::wstring ClassName(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, static_cast<int>(std::size(name)));
    return CharLowerW(name);
}

// A control's rectangle in the dialog's client area, and where the template puts it.
RECT ClientRect(HWND dialog, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    // GetWindowRect answers in screen coordinates. A RECT lies in memory as two POINTs, so one
    // call with a count of 2 moves both corners.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}
// The dialog manager converts a control's position and its size each on its own.
RECT FromDialogUnits(HWND dialog, int x, int y, int width, int height) {
    // `right` and `bottom` carry the width and height through the conversion, so each is rounded
    // by itself and added afterwards. With a base width of 6 pixels, x 15 becomes 22.5, so 23, and
    // width 119 becomes 178.5, so 179: the right edge is 202. Converting 15 + 119 = 134 in one go
    // would give 201 and a false mismatch.
    RECT units{x, y, width, height};
    MapDialogRect(dialog, &units);
    return {units.left, units.top, units.left + units.right, units.top + units.bottom};
}
bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// A window over a platform without any device: the supervisor searches, nothing connects.
class LoaderWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window = std::make_unique<CLoaderWindow>(std::make_shared<hid::CMemoryHidPlatform>());
        // A fatal failure in SetUp keeps the test body from running, so no test works with a null
        // `m_dialog`.
        ASSERT_TRUE(m_window->Create()) << "the dialog could not be made from its template";
        m_dialog = m_window->Handle();
    }
    void TearDown() override { m_window.reset(); }

    std::unique_ptr<CLoaderWindow> m_window;
    // A plain copy of the handle that is not cleared when the window closes, which lets a test ask
    // IsWindow about the old handle after `m_window` has given it up.
    HWND m_dialog = nullptr;
};

// One expected control. A row that leaves out `bordered` gets false, which demands a control
// without a border; only std::nullopt skips that check.
struct ControlTemplate {
    int id;
    const wchar_t* className;  // lower case
    const wchar_t* text;       // null: not compared (the log pane's is the core's)
    int x, y, width, height;   // dialog units
    DWORD styles;              // must be set, beside WS_CHILD
    // BS_DEFPUSHBUTTON is 1 and BS_PUSHBUTTON is 0, so listing the former here tells a plain push
    // button from the default one. A value of 0 checks nothing.
    DWORD absentStyles;        // must not be set
    // Null: not compared. The progress bar draws its own frame, themed or not, and drops the
    // template's WS_BORDER from its styles.
    std::optional<bool> bordered = false;
};

// The edit control turns the template's WS_BORDER into a sunken edge.
bool HasBorder(HWND control) {
    // The styles are read from the live window, so they show what the control made of its
    // template. The cast keeps the low 32 bits, where all style flags are.
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_EXSTYLE));
    return (style & WS_BORDER) != 0 || (exStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) != 0;
}

// In tab order, as the template lists them.
const ControlTemplate CONTROLS[] = {
    {IDC_LOAD_FILE, L"button", L"Load File", 10, 7, 185, 14, WS_TABSTOP | WS_VISIBLE,
     BS_DEFPUSHBUTTON},
    {IDC_RUN_APP, L"button", L"Run Application", 9, 188, 186, 14, WS_TABSTOP | WS_VISIBLE,
     BS_DEFPUSHBUTTON},
    {IDC_PROGRESS, L"msctls_progress32", L"", 10, 60, 185, 8, WS_VISIBLE, WS_TABSTOP, std::nullopt},
    {IDC_LOG, L"edit", nullptr, 10, 80, 185, 106,
     WS_TABSTOP | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 0, true},
    {IDC_ERASE_PROGRAM_VERIFY, L"button", L"Erase-Program-Verify", 10, 26, 185, 16,
     WS_TABSTOP | WS_VISIBLE | BS_DEFPUSHBUTTON, 0},
    {IDC_FIRMWARE_VERSION, L"button", L"Firmware Version", 11, 7, 86, 14, WS_TABSTOP,
     WS_VISIBLE | BS_DEFPUSHBUTTON},
    {IDC_ERASE, L"button", L"Erase", 11, 45, 60, 12, WS_TABSTOP | WS_VISIBLE, BS_DEFPUSHBUTTON},
    {IDC_PROGRAM, L"button", L"Program", 75, 44, 58, 12, WS_TABSTOP | WS_VISIBLE, BS_DEFPUSHBUTTON},
    {IDC_VERIFY, L"button", L"Verify", 135, 44, 60, 12, WS_TABSTOP | WS_VISIBLE, BS_DEFPUSHBUTTON},
};

TEST_F(LoaderWindowTest, controlsAreTheTemplatesInTabOrderWithTheirPlacesAndStyles) {
    // The dialog manager creates the controls in template order, and the sibling order from
    // GW_CHILD through GW_HWNDNEXT is the order in which Tab moves. Walking it beside the table
    // therefore checks presence and tab order together.
    HWND child = GetWindow(m_dialog, GW_CHILD);
    for (const ControlTemplate& expected : CONTROLS) {
        SCOPED_TRACE(expected.id);
        // Fatal, because the checks below would otherwise run on a null handle.
        ASSERT_NE(child, nullptr) << "fewer controls than the template has";
        EXPECT_EQ(GetDlgCtrlID(child), expected.id) << "the tab order is the template's";
        EXPECT_EQ(ClassName(child), expected.className);
        if (expected.text != nullptr) {
            EXPECT_EQ(WindowText(child), expected.text);
        }
        // This asks whether the optional holds a value, not whether that value is true: a row with
        // false still goes on to the comparison.
        if (expected.bordered) {
            EXPECT_EQ(HasBorder(child), *expected.bordered);
        }
        const RECT want =
            FromDialogUnits(m_dialog, expected.x, expected.y, expected.width, expected.height);
        const RECT got = ClientRect(m_dialog, child);
        EXPECT_TRUE(SameRect(got, want)) << Describe(got) << " instead of " << Describe(want);
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(child, GWL_STYLE));
        // Comparing with the whole mask demands every listed bit; a test for non-zero would pass
        // with just one of them set.
        EXPECT_EQ(style & expected.styles, expected.styles) << std::hex << style;
        EXPECT_EQ(style & expected.absentStyles, 0u) << std::hex << style;
        // After the last row this has to be null, which the check behind the loop uses to find
        // surplus controls.
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more controls than the template has";
}

TEST_F(LoaderWindowTest, buttonsCarryTheCoresIdsAndCaptions) {
    // The template and the core each hold the captions, so this fails when one is changed without
    // the other, or when a button's id leads to no control.
    for (Button button : ALL_BUTTONS) {
        const HWND control = GetDlgItem(m_dialog, ControlId(button));
        ASSERT_NE(control, nullptr) << ControlId(button);
        EXPECT_EQ(Narrow(WindowText(control)), ButtonCaption(button));
    }
}

TEST_F(LoaderWindowTest, dialogIsTheTemplatesCaptionedModalFrameWithDefaultButtonAndFont) {
    EXPECT_EQ(Narrow(WindowText(m_dialog)), WINDOW_CAPTION);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(m_dialog, GWL_STYLE));
    // WS_CAPTION is itself two bits, WS_BORDER and WS_DLGFRAME, so only a comparison with the full
    // mask proves a caption.
    EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME),
              static_cast<DWORD>(WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME))
        << std::hex << style;
    EXPECT_EQ(style & WS_POPUP, 0u) << "not a pop-up";
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(m_dialog, GWL_EXSTYLE));
    EXPECT_EQ(exStyle & (WS_EX_APPWINDOW | WS_EX_CLIENTEDGE),
              static_cast<DWORD>(WS_EX_APPWINDOW | WS_EX_CLIENTEDGE))
        << std::hex << exStyle;

    RECT client;
    // A client rectangle starts at 0,0, so its right and bottom are the width and height, to be
    // compared with the template's 202 by 215 units.
    GetClientRect(m_dialog, &client);
    const RECT want = FromDialogUnits(m_dialog, 0, 0, 202, 215);
    EXPECT_EQ(client.right, want.right);
    EXPECT_EQ(client.bottom, want.bottom);

    const auto defaultId = static_cast<DWORD>(SendMessageW(m_dialog, DM_GETDEFID, 0, 0));
    // The low word is an id only if the high word is DC_HASDEFID, so both halves are checked.
    EXPECT_EQ(HIWORD(defaultId), DC_HASDEFID);
    EXPECT_EQ(LOWORD(defaultId), IDC_ERASE_PROGRAM_VERIFY);

    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(m_dialog, WM_GETFONT, 0, 0)), sizeof(font),
               &font);
    EXPECT_STREQ(font.lfFaceName, L"MS Shell Dlg");
    const HDC screen = GetDC(nullptr);
    // A negative height means the character height without internal leading. At 96 dots per inch,
    // 8 points are 8 * 96 / 72 = 10.67, which MulDiv rounds to 11, so -11 is expected.
    EXPECT_EQ(font.lfHeight, -MulDiv(8, GetDeviceCaps(screen, LOGPIXELSY), 72)) << "8 points";
    ReleaseDC(nullptr, screen);

    EXPECT_NE(SendMessageW(m_dialog, WM_GETICON, ICON_BIG, 0), 0) << "the icon from resource 141";
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(m_dialog, IDC_FIRMWARE_VERSION)));
}

TEST_F(LoaderWindowTest, systemMenuEndsWithSeparatorAndTheAboutItemFromStringResource) {
    // FALSE returns the window's own copy of the menu. TRUE would reset it to the standard one and
    // throw away the added items.
    const HMENU menu = GetSystemMenu(m_dialog, FALSE);
    ASSERT_NE(menu, nullptr);
    const int count = GetMenuItemCount(menu);
    // Fatal, since the positions `count - 1` and `count - 2` below must both exist.
    ASSERT_GE(count, 2);
    EXPECT_EQ(GetMenuItemID(menu, count - 1), IDM_ABOUTBOX);
    wchar_t text[64] = {};
    GetMenuStringW(menu, static_cast<UINT>(count - 1), text, static_cast<int>(std::size(text)),
                   MF_BYPOSITION);
    EXPECT_EQ(Narrow(text), IDS_ABOUTBOX);
    EXPECT_TRUE(GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR);

    wchar_t resource[64] = {};
    // A null module name means the running executable, so the test program itself has to carry the
    // resources.
    LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX_STRING, resource,
                static_cast<int>(std::size(resource)));
    EXPECT_STREQ(resource, text) << "string 101 and the menu item say the same";
}

// What the About box showed while it was open; a thread timer looks and presses OK, as the box's
// modal loop runs under the system command.
struct AboutSeen {
    bool open = false;
    std::wstring caption;
    std::vector<std::wstring> texts;
    std::vector<RECT> rects;  // in dialog units, from the template
    // Already converted to client-area pixels, as `rects` is, so the two lists compare entry by
    // entry.
    std::vector<RECT> want;
    int defaultId = 0;
    RECT client{};
    RECT wantClient{};
};
// A timer callback gets no pointer of the caller's, so the findings go through a global. The
// callback runs when this same thread dispatches the timer's message, so no lock is needed.
AboutSeen g_about;

void CALLBACK InspectAndCloseAbout(HWND, UINT, UINT_PTR, DWORD) {
    // #32770 is the system's window class for dialogs; the title singles out the About box.
    const HWND box = FindWindowW(L"#32770", L"About");
    // Ticks before the box shows find nothing, and ticks after the first inspection must not
    // collect the texts and rectangles twice.
    if (box == nullptr || g_about.open) {
        return;
    }
    g_about.open = true;
    g_about.caption = WindowText(box);
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        g_about.texts.push_back(WindowText(child));
        g_about.rects.push_back(ClientRect(box, child));
    }
    g_about.want = {FromDialogUnits(box, 15, 14, 119, 8), FromDialogUnits(box, 15, 30, 119, 8),
                    FromDialogUnits(box, 178, 7, 50, 16)};
    g_about.defaultId = LOWORD(SendMessageW(box, DM_GETDEFID, 0, 0));
    GetClientRect(box, &g_about.client);
    g_about.wantClient = FromDialogUnits(box, 0, 0, 235, 55);
    // Last, because OK ends the box, and everything read above needs its window and controls to
    // exist still.
    SendMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
}

bool RunSystemCommand(HWND dialog, WPARAM command) {
    // Cleared for each run, so that a box seen by an earlier command cannot count for this one.
    g_about = {};
    // Without a window the timer belongs to the thread, and whichever loop is running dispatches
    // its messages, the box's modal loop included. SetTimer picks the id, which KillTimer needs
    // below.
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &InspectAndCloseAbout);
    // When the command opens the box, this returns only after the callback has pressed OK, so
    // `g_about` is filled by then. When it opens nothing, `open` stays false.
    SendMessageW(dialog, WM_SYSCOMMAND, command, 0);
    KillTimer(nullptr, timer);
    return g_about.open;
}

TEST_F(LoaderWindowTest, aboutCommandsOpenTheAboutBoxFromItsTemplate) {
    // The system uses the low four bits of a system command for itself, so they must not matter:
    // 0x0013 and 0x001F masked with 0xFFF0 both give 0x0010, while 0x0020 stays another command.
    for (WPARAM command : {0x0010u, 0x0013u, 0x001Fu}) {
        SCOPED_TRACE(command);
        ASSERT_TRUE(RunSystemCommand(m_dialog, command)) << "the About box did not open";
        EXPECT_EQ(g_about.caption, L"About");
        // Fatal, as the lines below index three entries.
        ASSERT_EQ(g_about.texts.size(), 3u);
        EXPECT_EQ(Narrow(g_about.texts[0]), ABOUT_LINE_1);
        EXPECT_EQ(Narrow(g_about.texts[1]), ABOUT_LINE_2);
        EXPECT_EQ(g_about.texts[2], L"OK");
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(SameRect(g_about.rects[i], g_about.want[i]))
                << i << ": " << Describe(g_about.rects[i]) << " instead of "
                << Describe(g_about.want[i]);
        }
        EXPECT_EQ(g_about.defaultId, IDOK);
        EXPECT_EQ(g_about.client.right, g_about.wantClient.right);
        EXPECT_EQ(g_about.client.bottom, g_about.wantClient.bottom);
    }
    EXPECT_FALSE(RunSystemCommand(m_dialog, 0x0020)) << "only 0x0010 to 0x001F are the About item";
    EXPECT_TRUE(IsWindow(m_dialog)) << "the window stays after the About box";
}

TEST_F(LoaderWindowTest, logPaneShowsTheCoresLogAndTheSearchStartsWithButtonsDisabled) {
    // The test pumps no messages before it looks, so this is the state right after Create. The
    // comparison is exact: one line, ended by the \r\n that an edit control needs for a line
    // break.
    EXPECT_EQ(Narrow(WindowText(GetDlgItem(m_dialog, IDC_LOG))),
              std::string(TEXT_WAITING_FOR_DEVICE) + "\r\n");
    for (Button button : ALL_BUTTONS) {
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(m_dialog, ControlId(button)))) << ControlId(button);
    }
}

TEST_F(LoaderWindowTest, closeBoxClosesTheWindowWhenNothingRuns) {
    // Posted rather than sent, so the close is handled inside the pump, as it would be in the
    // window's own loop.
    PostMessageW(m_dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(PumpUntil(
        m_dialog, [&] { return m_window->Handle() == nullptr; }, 30s));
    // The object giving up its handle is not enough; the window itself has to be gone too.
    EXPECT_FALSE(IsWindow(m_dialog));
}

// Records what the poster hands on, in order.
struct Recorder {
    // Notices and device changes share one list, so their order relative to each other is kept as
    // well.
    std::vector<std::string> seen;
    void HandleNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
        seen.push_back("notice " + std::to_string(message) + " " + std::to_string(wParam) + " " +
                       std::to_string(lParam));
    }
    bool OnDeviceChange(unsigned eventCode, const DeviceChangeNotice* notice) {
        // The name is copied into the entry at once, so nothing of the notice is needed after the
        // call returns.
        seen.push_back("change " + std::to_string(eventCode) + " " + notice->name);
        return true;
    }
};

struct PosterTarget {
    // Starts null because the poster needs the window first. It has to be set before the first
    // notice is dispatched, since the window procedure uses it unchecked.
    CWin32Poster* poster = nullptr;
    Recorder recorder;
};

LRESULT CALLBACK TargetProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The message is only a wake-up: its parameters are not read here, and the content comes out
    // of the poster through Deliver. Messages during creation, before the user data is set, take
    // the default path.
    if (message == NOTICE_MESSAGE) {
        auto* target = reinterpret_cast<PosterTarget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        target->poster->Deliver(target->recorder);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeMessageWindow(PosterTarget& target) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &TargetProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"BrenvoPosterTarget";
    // Both poster tests come here. In one process the second registration fails, its result is not
    // looked at, and the class from the first goes on serving.
    RegisterClassW(&windowClass);
    // HWND_MESSAGE makes a message-only window: never visible, yet with a working procedure and
    // queue.
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    // The window keeps a bare pointer, so `target` must live as long as messages can still reach
    // the window.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&target));
    return window;
}

TEST(Win32PosterTest, noticesAndRemovalsFromOtherThreadsArriveInPostingOrder) {
    PosterTarget target;
    const HWND window = MakeMessageWindow(target);
    CWin32Poster poster(window);
    target.poster = &poster;

    // Two threads, as the engine's worker and the platform's removal thread: each one's own order
    // holds, and every notice arrives with its own content.
    constexpr int EACH = 300;
    std::thread worker([&] {
        for (int i = 0; i < EACH; ++i) {
            // Both parameters carry the running number, so a notice that is lost, doubled or given
            // another's content shows up in the comparison below.
            poster.PostNotice(WM_LOADER_REPLY, static_cast<std::uintptr_t>(i), -i);
        }
    });
    std::thread removals([&] {
        for (int i = 0; i < EACH; ++i) {
            poster.PostDeviceChange(hid::DEVICE_REMOVE_COMPLETE, "\\\\?\\hid#" + std::to_string(i));
        }
    });
    // Nothing is pumped until both threads have ended. Posting therefore must not wait for
    // delivery, and all 600 entries have to be held until the loop takes them.
    worker.join();
    removals.join();
    ASSERT_TRUE(PumpUntil(
        nullptr, [&] { return target.recorder.seen.size() == 2 * EACH; }, 30s));

    // How the two threads interleave is left open, so each kind has its own counter. The order
    // notice 0, change 0, change 1, notice 1 passes; change 1 before change 0 fails.
    int nextNotice = 0;
    int nextRemoval = 0;
    for (const std::string& item : target.recorder.seen) {
        if (item.starts_with("notice")) {
            EXPECT_EQ(item, "notice " + std::to_string(WM_LOADER_REPLY) + " " +
                                std::to_string(nextNotice) + " " + std::to_string(-nextNotice));
            ++nextNotice;
        } else {
            EXPECT_EQ(item, "change " + std::to_string(hid::DEVICE_REMOVE_COMPLETE) +
                                " \\\\?\\hid#" + std::to_string(nextRemoval));
            ++nextRemoval;
        }
    }
    EXPECT_EQ(poster.Pending(), 0u);
    DestroyWindow(window);
}

TEST(Win32PosterTest, noticeToAClosedWindowIsNotKept) {
    PosterTarget target;
    const HWND window = MakeMessageWindow(target);
    CWin32Poster poster(window);
    // Destroyed before anything is posted, so no message can come later to fetch an entry; one
    // that was kept would stay in the poster. The procedure no longer runs either, which is why
    // `target.poster` can remain null.
    DestroyWindow(window);
    poster.PostDeviceChange(hid::DEVICE_REMOVE_COMPLETE, "gone");
    poster.PostNotice(WM_LOADER_NO_RESPONSE, 1, 0);
    EXPECT_EQ(poster.Pending(), 0u);
}

// Watches the core's milestones.
struct Milestones : IOperationObserver {
    // Atomic, so that the test may read the flags while another thread reports an event.
    std::atomic<bool> connected{false};
    std::atomic<bool> disconnected{false};
    void OnSupervisorEvent(SupervisorEvent event, const std::string&) override {
        // Each flag latches: an event of another kind writes back the value it already had.
        connected = connected || event == SupervisorEvent::CONNECTED;
        disconnected = disconnected || event == SupervisorEvent::DISCONNECTED;
    }
};

TEST(LoaderWindowFlowTest, simulatedDeviceConnectsVerifiesAndTheWindowClosesWhenUnplugged) {
    const auto device = sim::CSimDevice::Create();
    // Declared before the window and so destroyed after it, because the options hold only a plain
    // pointer to it.
    Milestones milestones;
    LoaderWindowOptions options;
    options.chooser = std::make_unique<CFixedChooser>(BRENVO_SAMPLE_IMAGE);
    options.observer = &milestones;
    CLoaderWindow window(device, std::move(options));
    ASSERT_TRUE(window.Create());
    const HWND dialog = window.Handle();
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    // Searches the whole pane, earlier lines included, so a text proves only that its step
    // happened at some time, not that it was the latest.
    const auto logHas = [&](const char* text) {
        return Narrow(WindowText(log)).find(text) != std::string::npos;
    };

    ASSERT_TRUE(PumpUntil(
        dialog, [&] { return logHas(TEXT_CONNECTED); }, 30s))
        << Narrow(WindowText(log));
    EXPECT_TRUE(milestones.connected);

    // Clicks as the button gets them from the mouse: through the dialog's WM_COMMAND.
    SendMessageW(GetDlgItem(dialog, IDC_LOAD_FILE), BM_CLICK, 0, 0);
    // Checked without pumping: the whole load has to be done by the time the click returns.
    ASSERT_TRUE(logHas(TEXT_LOADED)) << Narrow(WindowText(log));
    ASSERT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_ERASE_PROGRAM_VERIFY)));
    SendMessageW(GetDlgItem(dialog, IDC_ERASE_PROGRAM_VERIFY), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil(
        dialog, [&] { return logHas(TEXT_VERIFIED); }, 60s))
        << Narrow(WindowText(log));
    // Erasing and programming come before verifying, so their lines must be in the log by now
    // without further waiting.
    EXPECT_TRUE(logHas(TEXT_ERASED));
    EXPECT_TRUE(logHas(TEXT_PROGRAMMED));

    // Nothing here asks the window to close; the lost device alone has to bring that about.
    device->Unplug();
    EXPECT_TRUE(PumpUntil(
        dialog, [&] { return window.Handle() == nullptr; }, 30s))
        << "the window did not close after the device went";
    EXPECT_TRUE(milestones.disconnected);
}

// A key as the keyboard gives it to the control with the focus, through the window's loop.
void PressKey(HWND dialog, WPARAM key) {
    // GetFocus knows only this thread's windows and may return null, in which case the dialog
    // itself gets the key. Both messages are posted before either is handled, so they go to the
    // same control even if the key moves the focus.
    const HWND focus = GetFocus();
    PostMessageW(focus != nullptr ? focus : dialog, WM_KEYDOWN, key, 1);
    // Bits 30 and 31 say that the key was down and is now being released; with a repeat count of 1
    // the value is 0xC0000001.
    PostMessageW(focus != nullptr ? focus : dialog, WM_KEYUP, key, 1 | (3u << 30));
    // Pumps for the full 200 ms, so the focus has settled before the caller looks at it.
    PumpUntil(
        dialog, [] { return false; }, 200ms);
}

TEST(LoaderWindowFlowTest, theKeyboardStillReachesTheWindowAfterAnOperationClickedWithTheMouse) {
    const auto device = sim::CSimDevice::Create();
    LoaderWindowOptions options;
    options.chooser = std::make_unique<CFixedChooser>(BRENVO_SAMPLE_IMAGE);
    CLoaderWindow window(device, std::move(options));
    ASSERT_TRUE(window.Create());
    const HWND dialog = window.Handle();
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    const auto logHas = [&](const char* text) {
        return Narrow(WindowText(log)).find(text) != std::string::npos;
    };
    ASSERT_TRUE(PumpUntil(
        dialog, [&] { return logHas(TEXT_CONNECTED); }, 30s));
    SendMessageW(GetDlgItem(dialog, IDC_LOAD_FILE), BM_CLICK, 0, 0);
    ASSERT_TRUE(logHas(TEXT_LOADED)) << Narrow(WindowText(log));

    // A click gives the button the focus before it is pressed; the button is disabled at once.
    const HWND start = GetDlgItem(dialog, IDC_ERASE_PROGRAM_VERIFY);
    SetFocus(start);
    // Without this the later check that the focus moved away would prove nothing.
    ASSERT_EQ(GetFocus(), start);
    SendMessageW(start, BM_CLICK, 0, 0);
    ASSERT_FALSE(IsWindowEnabled(start)) << "the operation runs";
    // A disabled control gets no keyboard input, so the focus must not stay on the button. From
    // there the template order leads past the hidden Firmware Version, Erase, Program and Verify,
    // wraps to Load File and Run Application, skips the progress bar, which is no tab stop, and
    // reaches the log.
    EXPECT_EQ(GetFocus(), log) << "on in the tab order to the first control that takes it";
    ASSERT_TRUE(PumpUntil(
        dialog, [&] { return logHas(TEXT_VERIFIED); }, 60s))
        << Narrow(WindowText(log));

    PressKey(dialog, VK_TAB);
    EXPECT_EQ(GetFocus(), start) << "Tab goes on from the log to Erase-Program-Verify";
    // Firmware Version is next in the template but hidden, so Tab passes over it to Erase.
    PressKey(dialog, VK_TAB);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, IDC_ERASE));
    // IsDialogMessageW turns Escape into an IDCANCEL command for the dialog, although the template
    // has no button with that id.
    PressKey(dialog, VK_ESCAPE);
    EXPECT_TRUE(PumpUntil(
        dialog, [&] { return window.Handle() == nullptr; }, 10s))
        << "Escape closes the window once the operation has ended";
}

// Answers the question before closing with `g_answer` once it shows, as the operator would; with
// no answer, pulls the simulated device's plug instead (and, should the question stay open
// regardless, answers No after a while, so that the test fails rather than waits forever).
int g_answer = 0;
bool g_asked = false;
// Counts the ticks on which the box is still there after it was first seen; the callback sets it
// back at that first sight.
int g_ticksAsked = 0;
bool g_forcedNo = false;
// Not owned. It has to be set before a close with answer 0, the only case that uses it.
sim::CSimDevice* g_unplugWhenAsked = nullptr;
void CALLBACK AnswerCloseQuestion(HWND, UINT, UINT_PTR, DWORD) {
    const HWND box = FindWindowW(L"#32770", Widen(WINDOW_CAPTION).c_str());
    // At 50 ms a tick, the 101st tick after the first sight comes after about five seconds; from
    // then on No is pressed for as long as the box is found.
    if (box != nullptr && g_asked && ++g_ticksAsked > 100) {
        g_forcedNo = true;
        SendMessageW(GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
    }
    if (box == nullptr || g_asked) {
        return;
    }
    // Set before acting, so that a tick arriving while the answer is being handled does not answer
    // again.
    g_asked = true;
    g_ticksAsked = 0;
    // Dialog button ids start at IDOK, which is 1, so 0 is free to mean no answer.
    if (g_answer == 0) {
        g_unplugWhenAsked->Unplug();
        return;
    }
    SendMessageW(GetDlgItem(box, g_answer), BM_CLICK, 0, 0);
}

bool CloseAndAnswer(HWND dialog, int answer) {
    g_answer = answer;
    g_asked = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &AnswerCloseQuestion);
    // If the question runs its loop inside this call, it is over on return and the pump below ends
    // at once. If it appears only later, the pump drives the timer that answers it. With no
    // question at all the pump runs out after 30 s and the result is false.
    SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    PumpUntil(
        dialog, [] { return g_asked; }, 30s);
    KillTimer(nullptr, timer);
    return g_asked;
}

TEST(LoaderWindowFlowTest, closingWhileAnOperationRunsAsksFirstAndNoKeepsTheWindow) {
    const auto device = sim::CSimDevice::Create();
    LoaderWindowOptions options;
    options.chooser = std::make_unique<CFixedChooser>(BRENVO_SAMPLE_IMAGE);
    CLoaderWindow window(device, std::move(options));
    ASSERT_TRUE(window.Create());
    const HWND dialog = window.Handle();
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    ASSERT_TRUE(PumpUntil(
        dialog, [&] { return Narrow(WindowText(log)).find(TEXT_CONNECTED) != std::string::npos; },
        30s));
    SendMessageW(GetDlgItem(dialog, IDC_LOAD_FILE), BM_CLICK, 0, 0);

    // The erase's request does not get through: the operation stays out while the window closes.
    device->BlockWrites(true);
    SendMessageW(GetDlgItem(dialog, IDC_ERASE_PROGRAM_VERIFY), BM_CLICK, 0, 0);
    EXPECT_TRUE(CloseAndAnswer(dialog, IDNO)) << "no question before closing";
    // Time for a close that was wrongly left in the queue to take effect before the handle is
    // checked.
    PumpUntil(
        dialog, [] { return false; }, 300ms);
    EXPECT_NE(window.Handle(), nullptr) << "No keeps the window";

    EXPECT_TRUE(CloseAndAnswer(dialog, IDYES));
    // Released only after Yes: had the writes gone through earlier, the operation could have ended
    // and the second close would have met no question.
    device->BlockWrites(false);
    EXPECT_TRUE(PumpUntil(
        dialog, [&] { return window.Handle() == nullptr; }, 30s))
        << "Yes closes the window";
}

TEST(LoaderWindowFlowTest, deviceGoingWhileTheQuestionIsOpenClosesQuestionAndWindow) {
    const auto device = sim::CSimDevice::Create();
    LoaderWindowOptions options;
    options.chooser = std::make_unique<CFixedChooser>(BRENVO_SAMPLE_IMAGE);
    CLoaderWindow window(device, std::move(options));
    ASSERT_TRUE(window.Create());
    const HWND dialog = window.Handle();
    const HWND log = GetDlgItem(dialog, IDC_LOG);
    ASSERT_TRUE(PumpUntil(
        dialog, [&] { return Narrow(WindowText(log)).find(TEXT_CONNECTED) != std::string::npos; },
        30s));
    SendMessageW(GetDlgItem(dialog, IDC_LOAD_FILE), BM_CLICK, 0, 0);
    // A verify that the device never answers keeps the operation out until the plug is pulled.
    device->SetFaults({{sim::FaultKind::NO_REPLY, CMD_VERIFY, 0}});
    SendMessageW(GetDlgItem(dialog, IDC_VERIFY), BM_CLICK, 0, 0);

    // Both are set here because CloseAndAnswer resets neither: the callback needs the device for
    // answer 0, and a forced No from an earlier run would fail the check below.
    g_unplugWhenAsked = device.get();
    g_forcedNo = false;
    EXPECT_TRUE(CloseAndAnswer(dialog, 0)) << "no question before closing";
    EXPECT_FALSE(g_forcedNo) << "the question stayed open after the device went";
    EXPECT_TRUE(PumpUntil(
        dialog, [&] { return window.Handle() == nullptr; }, 30s))
        << "the window stayed after its device went";
    EXPECT_EQ(FindWindowW(L"#32770", Widen(WINDOW_CAPTION).c_str()), nullptr)
        << "the question outlived the window";
}

}  // namespace
}  // namespace brenvo::ui::win32
