#include "StdStreams.h"

#include <windows.h>

#include <io.h>
#include <cstdio>

namespace brenvo::platform {
namespace {

bool Missing(HANDLE handle) {
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

void OpenClosedStdStreams() {
    // A program started without a standard handle (CreateProcess with STARTF_USESTDHANDLES and
    // none given, a service) gets a C runtime stream with no file behind it. Whether the runtime
    // would hand that descriptor to the next open differs between runtimes; the stream reopened on
    // NUL has a file of its own either way, and the next open takes a descriptor past it.
    const struct {
        DWORD which;
        FILE* stream;
        const char* mode;
    } streams[] = {
        {STD_INPUT_HANDLE, stdin, "r"},
        {STD_OUTPUT_HANDLE, stdout, "w"},
        {STD_ERROR_HANDLE, stderr, "w"},
    };
    for (const auto& standard : streams) {
        if (!Missing(GetStdHandle(standard.which))) {
            continue;
        }
        if (std::freopen("NUL", standard.mode, standard.stream) == nullptr) {
            continue;
        }
        // The programs this one starts inherit the null device too, as the stream it stands for.
        const intptr_t handle = _get_osfhandle(_fileno(standard.stream));
        if (handle != -1) {
            SetStdHandle(standard.which, reinterpret_cast<HANDLE>(handle));
        }
    }
}

}  // namespace brenvo::platform
