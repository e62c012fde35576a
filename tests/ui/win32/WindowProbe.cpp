// brenvo-window-probe.exe: what the end-to-end test needs to see of the running loader window from
// outside its process, as the window system shows it to any program.
//
//   brenvo-window-probe text                  prints the log pane's text
//   brenvo-window-probe wait TEXT SECONDS     waits until the log pane holds TEXT; prints the log
//   brenvo-window-probe center ID             prints the screen position of control ID's middle
//   brenvo-window-probe focus                 prints the id of the control with the keyboard
//                                             focus (0: none of the window's) and whether it is
//                                             enabled: "1006 enabled"
//   brenvo-window-probe question              exit code 0 while the window's question (a message
//                                             box under the same caption) is open, 1 otherwise
//
// Exit codes: 0 done, 1 the text did not appear in time, 2 usage, 3 no loader window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

constexpr wchar_t CAPTION[] = L"Brenvo Loader Version 1.2";
constexpr int LOG_PANE = 1006;
constexpr DWORD POLL_MS = 200;
constexpr UINT SEND_TIMEOUT_MS = 2000;

// The loader's question carries the window's caption too: the window is the one of the two that
// no other window owns.
HWND FindCaptioned(bool owned) {
    struct Search {
        bool owned;
        HWND found;
    } search{owned, nullptr};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(context);
            wchar_t caption[64] = {};
            GetWindowTextW(window, caption, static_cast<int>(std::size(caption)));
            if (std::wstring(caption) != CAPTION ||
                (GetWindow(window, GW_OWNER) != nullptr) != search.owned) {
                return TRUE;
            }
            search.found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindLoader() {
    return FindCaptioned(false);
}

// The pane's text, read through the window system as another process reads it.
bool ReadLog(HWND window, std::wstring& text) {
    const HWND pane = GetDlgItem(window, LOG_PANE);
    DWORD_PTR length = 0;
    if (pane == nullptr || !SendMessageTimeoutW(pane, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG,
                                                SEND_TIMEOUT_MS, &length)) {
        return false;
    }
    text.assign(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(pane, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, SEND_TIMEOUT_MS, &copied)) {
        return false;
    }
    text.resize(copied);
    return true;
}

std::wstring Widen(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

void Print(const std::wstring& text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                        length, nullptr, nullptr);
    std::fwrite(narrow.data(), 1, narrow.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "text" && argc == 2) {
        std::wstring text;
        const HWND window = FindLoader();
        if (window == nullptr || !ReadLog(window, text)) {
            return 3;
        }
        Print(text);
        return 0;
    }
    if (command == "wait" && argc == 4) {
        const std::wstring wanted = Widen(argv[2]);
        const ULONGLONG deadline = GetTickCount64() + std::strtoull(argv[3], nullptr, 10) * 1000;
        std::wstring text;
        do {
            const HWND window = FindLoader();
            if (window != nullptr && ReadLog(window, text) &&
                text.find(wanted) != std::wstring::npos) {
                Print(text);
                return 0;
            }
            Sleep(POLL_MS);
        } while (GetTickCount64() < deadline);
        Print(text);
        return FindLoader() == nullptr ? 3 : 1;
    }
    if (command == "center" && argc == 3) {
        const HWND window = FindLoader();
        const HWND control = window != nullptr ? GetDlgItem(window, std::atoi(argv[2])) : nullptr;
        RECT rect;
        if (control == nullptr || !GetWindowRect(control, &rect)) {
            return 3;
        }
        std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
        return 0;
    }
    if (command == "focus" && argc == 2) {
        const HWND window = FindLoader();
        GUITHREADINFO thread{};
        thread.cbSize = sizeof thread;
        if (window == nullptr ||
            !GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &thread)) {
            return 3;
        }
        const HWND focus = thread.hwndFocus;
        const int id = focus != nullptr && IsChild(window, focus) ? GetDlgCtrlID(focus) : 0;
        std::printf("%d %s\n", id,
                    focus != nullptr && IsWindowEnabled(focus) ? "enabled" : "disabled");
        return 0;
    }
    if (command == "question" && argc == 2) {
        return FindCaptioned(true) != nullptr ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage: brenvo-window-probe text | wait TEXT SECONDS | center ID | focus | "
                 "question\n");
    return 2;
}
