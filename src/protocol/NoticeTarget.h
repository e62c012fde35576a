// Where the engine's worker posts what became of a request. The window implements it by posting
// an event to itself; tests record the notices.
#pragma once

#include <cstdint>

namespace brenvo {

// The loader's own message numbers start where the window system's private range does (its
// WM_USER). Our names are not the SDK's: <windows.h> defines those as macros.
inline constexpr unsigned LOADER_MESSAGE_BASE = 0x0400;

// A reply arrived: wParam is its command byte, lParam the address of the engine's copy of its data
// after that byte (RX_BUFFER_SIZE bytes, zero behind what the reply carried). The copy stays as it
// is until the engine posts the reply to a request armed later, so the window may read it on its
// own thread while the worker goes on decoding. For CMD_PROGRAM this comes once, when the device
// has acknowledged the image's last chunk.
inline constexpr unsigned WM_LOADER_REPLY = LOADER_MESSAGE_BASE + 1;
// A request ran out of tries: wParam is its command code, lParam 0.
inline constexpr unsigned WM_LOADER_NO_RESPONSE = LOADER_MESSAGE_BASE + 2;
// Programming stopped because the image file could not be read as it was loaded (it changed on
// disk since, or a read failed): wParam is CMD_PROGRAM, lParam 0. The window reports a failed
// operation, never a completed one.
inline constexpr unsigned WM_LOADER_IMAGE_FAILED = LOADER_MESSAGE_BASE + 3;

class INoticeTarget {
public:
    virtual ~INoticeTarget() = default;
    // Called on the engine's worker thread; must not block. Notices are handled in posting order.
    virtual void PostNotice(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

}  // namespace brenvo
