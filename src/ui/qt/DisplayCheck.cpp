#include "DisplayCheck.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#ifndef __APPLE__
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>
#endif

namespace brenvo::ui::qt {

#ifdef __APPLE__

// The Cocoa platform needs no display server: there is always a screen to open on.
DisplayCheck CheckDisplay(int, char**) {
    return {.usable = true, .why = {}};
}

#else

namespace {

constexpr std::string_view X11_PLATFORM = "xcb";
// "wayland", "wayland-egl", "wayland-brcm": the one client library under each.
constexpr std::string_view WAYLAND_PLATFORM_PREFIX = "wayland";
// The compositor's socket when WAYLAND_DISPLAY names none, as the Wayland client library takes it.
constexpr const char* WAYLAND_DEFAULT_DISPLAY = "wayland-0";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        if (end > at) {
            parts.emplace_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

// Qt takes "--platform" for "-platform", and so on.
std::string_view QtOption(std::string_view arg) {
    if (arg.starts_with("--")) {
        arg.remove_prefix(1);
    }
    return arg;
}

// What the command line chose, where it chose: the value after `option`, or nothing.
std::string OptionValue(int argc, char** argv, std::string_view option) {
    std::string value;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QtOption(argv[i]) == option) {
            value = argv[++i];
        }
    }
    return value;
}

// The X server answers, and takes this client (authorization included), as Qt's xcb plugin needs.
bool XDisplayOpens(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.empty() ? nullptr : name.c_str(), nullptr);
    const bool opens = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);  // also for a connection in error, which xcb allocated
    return opens;
}

// A compositor listens on the socket. Nothing is said on it: the connection is closed at once.
bool WaylandSocketAnswers(const std::string& path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool answers =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answers;
}

// Whether `platform` (a name, perhaps with ":arguments") can start; when not, `why` says which
// display could not be opened.
bool PlatformStarts(const std::string& platform, const std::string& xDisplay, std::string& why) {
    const std::string name = platform.substr(0, platform.find(':'));
    if (name == X11_PLATFORM) {
        if (XDisplayOpens(xDisplay)) {
            return true;
        }
        why = xDisplay.empty() ? "DISPLAY is not set"
                               : "the X display \"" + xDisplay + "\" cannot be opened";
        return false;
    }
    if (name.starts_with(WAYLAND_PLATFORM_PREFIX)) {
        if (!Environment("WAYLAND_SOCKET").empty()) {
            return true;  // handed a connected socket by whoever started the program
        }
        std::string display = Environment("WAYLAND_DISPLAY");
        if (display.empty()) {
            display = WAYLAND_DEFAULT_DISPLAY;
        }
        std::string path = display;
        if (!display.starts_with('/')) {
            const std::string runtime = Environment("XDG_RUNTIME_DIR");
            if (runtime.empty()) {
                why = "the Wayland display \"" + display +
                      "\" cannot be reached: XDG_RUNTIME_DIR is not set";
                return false;
            }
            path = runtime + "/" + display;
        }
        if (WaylandSocketAnswers(path)) {
            return true;
        }
        why = "the Wayland display \"" + path + "\" cannot be reached";
        return false;
    }
    return true;  // offscreen, minimal, vnc, eglfs ...: no display server to reach
}

}  // namespace

DisplayCheck CheckDisplay(int argc, char** argv) {
    std::string xDisplay = OptionValue(argc, argv, "-display");
    if (xDisplay.empty()) {
        xDisplay = Environment("DISPLAY");
    }
    std::string platforms = OptionValue(argc, argv, "-platform");
    if (platforms.empty()) {
        platforms = Environment("QT_QPA_PLATFORM");
    }
    if (platforms.empty()) {
        const bool wayland =
            !Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland";
        if (!wayland && xDisplay.empty()) {
            return {.usable = false, .why = "neither DISPLAY nor WAYLAND_DISPLAY is set"};
        }
        platforms = wayland ? "wayland;xcb" : "xcb";
    }

    DisplayCheck check;
    for (const std::string& platform : Split(platforms, ';')) {
        std::string why;
        if (PlatformStarts(platform, xDisplay, why)) {
            return {.usable = true, .why = {}};
        }
        if (!why.empty() && check.why.find(why) == std::string::npos) {
            check.why += (check.why.empty() ? "" : " and ") + why;
        }
    }
    if (check.why.empty()) {
        check.why = "QT_QPA_PLATFORM names no platform";
    }
    return check;
}

#endif

}  // namespace brenvo::ui::qt
