// What the behaviour core tells an observer, in structured form, beside the log lines it writes:
// each request it starts and how each ends, what became of a load, and the supervisor's
// milestones. The window needs none of it; the command line is built on it.
#pragma once

#include <cstdint>
#include <string>

namespace brenvo::ui {

enum class Outcome {
    REPLIED,       // the device answered
    NO_RESPONSE,   // the request ran out of tries
    IMAGE_FAILED,  // programming stopped: the image file no longer reads whole
    REFUSED        // the engine would not build the request; nothing was sent
};

struct OperationEnd {
    std::uint8_t command = 0;  // the request's code
    Outcome outcome = Outcome::REPLIED;
    bool chained = false;  // part of an Erase-Program-Verify
    // No request of the chain follows: what the button started (one operation, or the chain) is
    // over and its buttons are back. False only for a chain's step that the next one follows.
    bool chainEnded = false;
    // CMD_VERIFY answered: the device's CRC over the image's region and the image's, and the
    // core's verdict (what its log says: "Verification successfull" or not). Verified means the
    // device holds what a full Erase-Program-Verify of the image leaves: the region's CRC matched,
    // and so did every window of the application flash beyond it (0xFF where the image has no
    // data). Faces report this verdict, never their own comparison.
    std::uint16_t deviceCrc = 0;
    std::uint16_t imageCrc = 0;
    bool verified = false;
    // The region matched but a window of the application flash did not: the first such window
    // (its address and length). Zero length: no window was found to differ.
    std::uint32_t differsAt = 0;
    std::uint32_t differsLength = 0;
    // The region matched but the sweep took too long and stopped, unfinished, at this window's
    // address (0: it did not stop so).
    std::uint32_t sweepStoppedAt = 0;
    // CMD_VERSION answered: the serial number's two words and the version bytes (signed).
    std::uint32_t serialWord1 = 0;
    std::uint32_t serialWord2 = 0;
    int versionMajor = 0;
    int versionMinor = 0;
};

enum class LoadResult { LOADED, CANCELLED, FAILED };

enum class SupervisorEvent {
    APP_MODE_FOUND,    // opened in application mode and sent into its bootloader
    BOOTLOADER_FOUND,  // the bootloader opened and asked for its version
    CONNECTED,         // the bootloader answered
    DISCONNECTED       // the connected bootloader went away; the window closes
};

class IOperationObserver {
public:
    virtual ~IOperationObserver() = default;
    // Each line as it is added to the log, and each emptying of the log.
    virtual void OnLogLine(const std::string& text) { (void)text; }
    virtual void OnLogCleared() {}
    virtual void OnSupervisorEvent(SupervisorEvent event, const std::string& path) {
        (void)event;
        (void)path;
    }
    // A request was handed to the engine (by a button, the chain or the supervisor).
    virtual void OnOperationStarted(std::uint8_t command, bool chained) {
        (void)command;
        (void)chained;
    }
    virtual void OnOperationEnded(const OperationEnd& end) { (void)end; }
    virtual void OnImageLoad(LoadResult result) { (void)result; }
    // A device with the ids searched for is present but could not be opened; `inUse`: because
    // another loader holds it.
    virtual void OnDeviceNotOpenable(const std::string& path, const std::string& reason,
                                     bool inUse) {
        (void)path;
        (void)reason;
        (void)inUse;
    }
};

}  // namespace brenvo::ui
