// What the window's behaviour core needs of a window: the seven operation buttons, the log pane,
// the progress bar, the supervisor's timer, closing, the About box and the file chooser. The Qt
// dialog, the Win32 window, the command line and the tests' fake each implement it; none of them
// holds behaviour of its own. Every call comes on the user-interface thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FileChooser.h"

namespace brenvo::ui {

// The operation buttons in the one order every routine that treats them as a group follows.
enum class Button {
    PROGRAM,
    LOAD_FILE,
    ERASE,
    VERIFY,
    RUN_APP,
    ERASE_PROGRAM_VERIFY,
    FIRMWARE_VERSION
};
inline constexpr Button ALL_BUTTONS[] = {Button::PROGRAM,         Button::LOAD_FILE,
                                         Button::ERASE,           Button::VERIFY,
                                         Button::RUN_APP,         Button::ERASE_PROGRAM_VERIFY,
                                         Button::FIRMWARE_VERSION};

// Control ids of the dialog template, and each button's bit in the saved-state mask (bit 5 belongs
// to no button).
inline constexpr int IDC_LOAD_FILE = 1000;
inline constexpr int IDC_PROGRAM = 1001;
inline constexpr int IDC_VERIFY = 1002;
inline constexpr int IDC_ERASE = 1003;
inline constexpr int IDC_RUN_APP = 1004;
inline constexpr int IDC_PROGRESS = 1005;
inline constexpr int IDC_LOG = 1006;
inline constexpr int IDC_ERASE_PROGRAM_VERIFY = 1016;
inline constexpr int IDC_FIRMWARE_VERSION = 1017;

constexpr int ControlId(Button button) {
    constexpr int ids[] = {IDC_PROGRAM,         IDC_LOAD_FILE, IDC_ERASE,
                           IDC_VERIFY,          IDC_RUN_APP,   IDC_ERASE_PROGRAM_VERIFY,
                           IDC_FIRMWARE_VERSION};
    return ids[static_cast<int>(button)];
}
constexpr unsigned SavedStateBit(Button button) {
    constexpr unsigned bits[] = {0, 1, 2, 3, 4, 6, 7};
    return bits[static_cast<int>(button)];
}
const char* ButtonCaption(Button button);

class ILoaderView {
public:
    virtual ~ILoaderView() = default;

    virtual void EnableButton(Button button, bool enabled) = 0;
    virtual bool IsButtonEnabled(Button button) const = 0;
    virtual void ShowButton(Button button, bool visible) = 0;

    // The log pane's whole text, exactly as given (CR LF line ends and all): what GetLogText gives
    // back is what SetLogText was last given, as long as nobody else changed the pane.
    virtual void SetLogText(const std::string& text) = 0;
    virtual std::string GetLogText() const = 0;
    // Puts the caret (both ends of the selection) at `position`, a byte offset into the text
    // (clamped to its end), and scrolls it into view.
    virtual void SetLogCaret(std::size_t position) = 0;

    virtual void SetProgressRange(int minimum, int maximum) = 0;
    virtual void SetProgressPos(int position) = 0;
    virtual void SetProgressStep(int step) = 0;
    // Advances by the step; passing the maximum starts over from the minimum (see StepWithWrap).
    virtual void StepProgress() = 0;

    // Starts (or restarts) the periodic tick `id`; the view calls the core's OnTimer with it.
    virtual void StartTimer(unsigned id, std::chrono::milliseconds period) = 0;

    // Adds an item to the window's menu (the system menu where the window system has one that an
    // application may extend, the window's context menu elsewhere), behind a separator. Choosing it
    // calls the core's OnSysCommand with `id`.
    virtual void AddMenuItem(unsigned id, const std::string& text) = 0;
    virtual void ShowAbout() = 0;

    // Asks the window to close, as the window manager's close box would.
    virtual void CloseWindow() = 0;

    virtual IFileChooser& FileChooser() = 0;

    // An image was loaded from `path` (the window remembers it among its recent images).
    virtual void ImageLoaded(const std::string& path) { (void)path; }
};

// The position a progress bar takes when stepped: it advances by `step` and, once past `maximum`,
// starts over from `minimum` by what it overshot.
int StepWithWrap(int position, int step, int minimum, int maximum);

}  // namespace brenvo::ui
