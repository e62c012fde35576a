// The standard streams a program is started without. A descriptor left closed by whoever started
// it (`brenvo-flash >&-`, a service manager) is the lowest free one, so the next file the program
// opens takes it: the report or the event stream would then begin with log lines written to
// "standard output", and the log file would get each line twice. Filling each closed one with the
// null device, before anything else is opened, keeps every file to its own writer.
#pragma once

namespace brenvo::platform {

// Opens the null device on each of standard input, output and error that is closed. Call it first
// in main, before any file is opened. On Windows a stream is closed when the process has no
// standard handle for it; the C runtime's stream is then reopened on NUL.
void OpenClosedStdStreams();

}  // namespace brenvo::platform
