// Running this program again, once per device: `--all` flashes every device in a process of its
// own, since the engine's state is the process's and a crash must stay with its device. The
// parent hears each child's standard output and error line by line and waits for its end.
//
// The POSIX implementation spawns the program with posix_spawn, the Windows one starts it with
// CreateProcessW; both read its pipes the same way, behind this same interface.
#pragma once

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
};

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
    // Windows a child that cannot be asked (no console shared with it) is ended instead.
    virtual void Stop() = 0;
};

// Starts `program` with `args` (the first one is not the program's name), standard input empty.
// Null, with `error` set, when it could not be started. Destroying a child that still runs stops
// it and waits for it.
std::unique_ptr<IChildProcess> StartChild(const std::string& program,
                                          const std::vector<std::string>& args, ChildLineSink sink,
                                          std::string& error);

}  // namespace brenvo::flash
