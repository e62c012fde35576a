// Runs a program of this build as a child process through brenvo-flash's own child-process seam
// (posix_spawn, or CreateProcessW on Windows), standard input empty, and gathers what it wrote:
// the tests that only need a program's output and exit code then run on every system.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"

namespace brenvo::flash::test {

struct ToolRun {
    int exitCode = -1;
    std::string out;  // every line with its "\n"
    std::string err;
    std::string startError;  // why it could not be started; empty when it was
};

inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& args) {
    ToolRun run;
    std::mutex mutex;
    auto child = StartChild(
        program, args,
        [&](bool fromStderr, const std::string& line) {
            std::lock_guard lock(mutex);
            (fromStderr ? run.err : run.out) += line + "\n";
        },
        run.startError);
    if (!child) {
        return run;
    }
    std::optional<ChildEnd> end;
    while (!(end = child->Poll())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exitCode = end->exited ? end->code : -1;
    return run;
}

}  // namespace brenvo::flash::test
