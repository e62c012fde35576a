// The wide command line, split by the system's own rules (those of the C runtime for every word
// after the program's name), each word converted to UTF-8.
#include "Arguments.h"

#include <windows.h>

#include <shellapi.h>

#include "win32/SystemErrorText.h"

namespace brenvo::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        // Out of memory: the narrow ones are better than none.
        return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc)
                        : std::vector<std::string>();
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(win32::Utf8FromWide(wide[i]));
    }
    LocalFree(wide);
    return args;
}

std::string ProgramPath() {
    // Long paths (past MAX_PATH) grow the buffer until the whole name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            return win32::Utf8FromWide(path.c_str(), static_cast<int>(length));
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace brenvo::platform
