// Whether the window can open at all, asked before QApplication is made: Qt ends the process with
// an abort when no platform it tries can start (DISPLAY naming no X server, a Wayland socket that
// is not there), and an operator then sees a core dump instead of the way on, brenvo-flash.
//
// The platforms are the ones Qt 6 tries, in its way: -platform NAME, else QT_QPA_PLATFORM, else
// Wayland (with WAYLAND_DISPLAY set or a Wayland session) and X11. Each may be a list
// ("wayland;xcb") and carry plugin arguments ("xcb:nograb"); one that starts is enough. X11 is
// tried by connecting to the display (-display NAME, else DISPLAY) as Qt's plugin does; Wayland by
// connecting to the compositor's socket. Platforms that need no display server (offscreen, minimal,
// vnc ...) are taken as able to start.
#pragma once

#include <string>

namespace brenvo::ui::qt {

struct DisplayCheck {
    bool usable = false;
    // When not usable: the displays that could not be opened, for the operator (e.g. "the X
    // display \":97\" cannot be opened"), or that none is named.
    std::string why;
};

// `argc` and `argv` as main received them; read only.
DisplayCheck CheckDisplay(int argc, char** argv);

}  // namespace brenvo::ui::qt
