// What brenvo-flash's exit status means. Each failure has its own code, so a script or a
// production line can tell a device that needs a second look from a bad image or a missing cable.
#pragma once

namespace brenvo::flash {

enum ExitCode : int {
    EXIT_OK = 0,                // every operation asked for succeeded (a verify: the CRCs agree)
    EXIT_OPERATION_FAILED = 1,  // no response, verify mismatch, the image stopped reading whole
    EXIT_USAGE = 2,             // the command line is wrong
    EXIT_IMAGE = 3,             // the image could not be read, built or loaded
    EXIT_NO_DEVICE = 4,         // no device connected within the wait
    EXIT_NOT_OPENABLE = 5,      // a device is present but this user cannot open it
    EXIT_DEVICE_GONE = 6,       // the connected device went away before the work was done
    EXIT_INTERRUPTED = 130,     // stopped by SIGINT, SIGTERM or SIGHUP
};

}  // namespace brenvo::flash
