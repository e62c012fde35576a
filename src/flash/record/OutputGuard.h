// Every file one run writes, held against every other file it writes and every file it reads
// before any of them is opened for writing: a report or an event stream written over the image,
// over the --sim-preload image, over each other or over this run's log file would destroy what the
// run is about, and a run that refuses only after opening one of them has already emptied it. Two
// names are the same file when they lead to the same file (its device and inode, however it is
// named: a link, "./", another folder's "..") or, for files not there yet, when their paths are
// the same once links and dots in them are resolved.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FlashOptions.h"

namespace brenvo::flash {

struct RunFile {
    std::string name;  // UTF-8, as given
    // What a refusal says: the run "cannot write `writing` to NAME" (outputs only), because NAME
    // "is `itIs`" (of another file of the run).
    std::string writing;
    std::string itIs;
};

struct Clash {
    std::string writing;  // the output refused
    std::string name;
    std::string itIs;  // what it is already
    std::string Text() const {
        return "cannot write " + writing + " to " + name + ": it is " + itIs;
    }
};

// The files the run writes, in the order they are refused in: the --json report, the --events
// file, --sim-save-flash's DIR/PORT.bin for each simulated device worked on, and this run's log
// file (`logFile`, made before: it is always a new file, so it can empty nothing). Standard output
// ("-") is no file here.
std::vector<RunFile> RunOutputs(const FlashOptions& options,
                                const std::optional<std::string>& logFile);
// The files the run reads: IMAGE and --sim-preload's image.
std::vector<RunFile> RunInputs(const FlashOptions& options);

// The first output that is one of the inputs or an output before it; none when all are apart. A
// character device (the null device, a terminal) is never emptied or replaced, so several outputs
// may go into it.
std::optional<Clash> FindClash(const std::vector<RunFile>& outputs,
                               const std::vector<RunFile>& inputs);

}  // namespace brenvo::flash
