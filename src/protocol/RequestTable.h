// How the loader sends each of its requests: how many tries, and how long each try waits for the
// reply before the next goes out. The window's buttons, its chain and its supervisor send with
// these; whoever follows a request (brenvo-flash's stall bound, the fault matrix's late replies)
// reads them here rather than keeping its own copy.
#pragma once

#include <chrono>
#include <cstdint>

#include "Protocol.h"

namespace brenvo {

struct RequestTiming {
    std::uint16_t tries = 1;
    std::uint16_t timeoutMs = 0;
    // How long the engine may take to give up on the request (for programming: on one chunk).
    constexpr std::chrono::milliseconds Span() const {
        return std::chrono::milliseconds(static_cast<long>(tries) * timeoutMs);
    }
};

// The supervisor's: CMD_ENTER_BOOT to the application, and the first CMD_VERSION to a bootloader.
inline constexpr RequestTiming ENTER_BOOT_REQUEST{1, 500};
inline constexpr RequestTiming SEARCH_VERSION_REQUEST{1, 500};
// The Firmware Version button's.
inline constexpr RequestTiming VERSION_REQUEST{50, 200};
// Erase, Program and Verify from their buttons, and the chain's erase and verify.
inline constexpr RequestTiming OPERATION_REQUEST{3, 5000};
// Each chunk of the chain's programming.
inline constexpr RequestTiming CHAINED_PROGRAM_REQUEST{3, 500};
// Run Application's one short try: the device leaves rather than answers.
inline constexpr RequestTiming RUN_APP_REQUEST{1, 10};

// The timing of an operation's request as the window sends it: from its button, or (`chained`)
// as a step of Erase-Program-Verify.
constexpr RequestTiming OperationRequest(std::uint8_t command, bool chained) {
    switch (command) {
        case CMD_PROGRAM:
            return chained ? CHAINED_PROGRAM_REQUEST : OPERATION_REQUEST;
        case CMD_RUN_APP:
            return RUN_APP_REQUEST;
        case CMD_VERSION:
            return VERSION_REQUEST;
        case CMD_ENTER_BOOT:
            return ENTER_BOOT_REQUEST;
        default:
            return OPERATION_REQUEST;
    }
}

}  // namespace brenvo
