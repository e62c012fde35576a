// An output of the run that may be a FIFO (--events, --json FILE): a FIFO nobody reads yet must
// neither hold the run for ever nor make it deaf to a stop request. It is opened at once when it
// can be; else the run says on standard error that it waits, and waits for a reader as long as
// it waits for a device (--wait), while the stop flag stays clear.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "WriteAll.h"

namespace brenvo::flash {

// Opens the output, waiting up to `patience` for a FIFO's reader; the reason in `why` on failure.
using OutputOpener =
    std::function<platform::OpenOutcome(std::chrono::milliseconds patience, std::string& why)>;

// `what` names the output in the waiting line ("the events'"), `name` is its file. NO_READER
// (with `why` saying how long it waited) when none came; INTERRUPTED when a stop request came
// while waiting. A run already stopped (`interrupted` true at the call) waits for nobody: a FIFO
// without a reader is then NO_READER at once.
platform::OpenOutcome OpenWhenRead(double waitSeconds, std::ostream& err,
                                   const std::atomic<bool>* interrupted, const std::string& what,
                                   const std::string& name, const OutputOpener& open,
                                   std::string& why);

}  // namespace brenvo::flash
