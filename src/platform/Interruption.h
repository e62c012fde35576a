// Stopping a run from outside: Ctrl-C, a terminal that closes, a service manager's stop. Each
// sets one flag that the run polls, so the run itself closes the device, removes its temporary
// files and writes its report, and nothing is done inside a signal handler but the store.
//
// Writes to a reader that has gone (`brenvo-flash ... | head`) must not end the process either:
// a device half programmed is worse than a line that could not be shown. Installing the handlers
// makes such a write fail (the stream's error state) instead, and the run reports it at its end.
#pragma once

#include <atomic>

namespace brenvo::platform {

// Installs the process's handlers once (later calls only return the flag) and returns the flag
// that turns true at the first stop request: SIGINT, SIGTERM or SIGHUP on POSIX (SIGPIPE and
// SIGXFSZ are ignored), Ctrl-C, Ctrl-Break, the console's closing and (in a child of --all) the
// event its parent made for it (win32/StopEvent.h) on Windows. Main thread, before other threads
// start. On POSIX it unblocks the stop signals afterwards: a process may have been started with
// them blocked so that an early stop waits for the handlers (see ChildProcess.h).
const std::atomic<bool>& InstallInterruptHandlers();

// The exit status a stopped run ends with, the shell's 128 + SIGINT convention.
inline constexpr int INTERRUPTED_EXIT_CODE = 130;

}  // namespace brenvo::platform
