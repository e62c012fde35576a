// Whether the program's standard streams are a terminal, and whether the progress line may be
// redrawn there with control sequences (carriage return and erase-to-end-of-line). A pipe, a file
// or a terminal that cannot take them gets plain lines only.
#pragma once

namespace brenvo::platform {

enum class StdStream { OUT, ERR };

bool IsTerminal(StdStream stream);

// True when `stream` is a terminal that takes the erase-to-end-of-line sequence. On POSIX: a
// terminal whose TERM is set and not "dumb". On Windows this also switches the console into
// virtual-terminal mode, and is false when the console refuses.
bool EnableEscapes(StdStream stream);

}  // namespace brenvo::platform
