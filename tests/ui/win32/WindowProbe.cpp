// brenvo-window-probe.exe: what the end-to-end test needs to see of the running loader window from
// outside its process, as the window system shows it to any program.
//
//   brenvo-window-probe text                  prints the log pane's text
//   brenvo-window-probe wait TEXT SECONDS     waits until the log pane holds TEXT; prints the log
//   brenvo-window-probe center ID             prints the screen position of control ID's middle
//
// Exit codes: 0 done, 1 the text did not appear in time, 2 usage, 3 no loader window.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr wchar_t CAPTION[] = L"Brenvo Loader Version 1.2";
constexpr int LOG_PANE = 1006;
constexpr DWORD POLL_MS = 200;
constexpr UINT SEND_TIMEOUT_MS = 2000;

HWND FindLoader() {
    return FindWindowW(nullptr, CAPTION);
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
    std::fprintf(stderr, "usage: brenvo-window-probe text | wait TEXT SECONDS | center ID\n");
    return 2;
}
