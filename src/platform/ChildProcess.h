// Running this program again, once per device: `--all` flashes every device in a process of its
// own, since the engine's state is the process's and a crash must stay with its device. The
// parent hears each child's standard output and error line by line and waits for its end.
//
// The POSIX implementation forks and executes the program, the Windows one starts it with
// CreateProcessW; both read its pipes the same way, behind this same interface.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvo::flash {

struct ChildEnd {
    bool exited = false;  // ended by itself; otherwise killed by `signal` (never on Windows, which
                          // has no signals: a process ended from outside has an exit code too)
    int code = 0;
    int signal = 0;
    // It had not stopped CHILD_STOP_GRACE after Stop, and was ended from outside.
    bool killedAfterStop = false;
};

// How long a child asked to stop may take to write its report before it is ended regardless:
// one whose device no longer takes writes may never get that far.
inline constexpr std::chrono::seconds CHILD_STOP_GRACE{15};

// One line of a child's output, without its line end. Called on threads of the child's own,
// one per stream, so the receiver takes its own lock.
using ChildLineSink = std::function<void(bool fromStderr, const std::string& line)>;

class IChildProcess {
public:
    virtual ~IChildProcess() = default;
    // Its end, once it has ended and every line of its output was passed on; nothing while it
    // runs. Does not wait.
    virtual std::optional<ChildEnd> Poll() = 0;
    // Asks it to stop (as an interrupted run would be asked): it still writes its report. On
    // Windows it is asked through the stop event made for it (win32/StopEvent.h), with or without
    // a console; a child whose event could not be made or set is ended instead.
    virtual void Stop() = 0;
};

// Starts `program` with `args` (the first one is not the program's name), standard input empty.
// Null, with `error` set, when it could not be started. Destroying a child that still runs stops
// it and waits for it.
//
// On POSIX the child starts with SIGINT, SIGTERM and SIGHUP blocked (the program unblocks them
// once its handlers are set, see Interruption.h), so a stop that comes at once is taken as a stop
// and not as death by the signal. On Linux it is sent SIGTERM should the thread that started it
// end (the parent killed), so that no child flashes on unwatched; on Windows the child's job
// does the same.
std::unique_ptr<IChildProcess> StartChild(const std::string& program,
                                          const std::vector<std::string>& args, ChildLineSink sink,
                                          std::string& error);

}  // namespace brenvo::flash
