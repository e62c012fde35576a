// The simulated device's faults as the command line names them:
//
//   KIND[:COMMAND][@N][+DELAY_MS]
//
// KIND in kebab-case (no-reply, bad-crc, late-reply, garbage-before, split-at-dle, wrong-command,
// unplug, stay-away, block-writes); COMMAND one of version, erase, program, verify, run-app,
// enter-boot (any command when left out); N the occurrence of that command it hits (1 when left
// out, 0 = every one); DELAY_MS how much later a late reply comes (late-reply, required there), or
// how long the request's write stays blocked (block-writes; 0 or left out: for good).
#pragma once

#include <string>
#include <vector>

#include "SimConfig.h"

namespace brenvo::flash {

struct FaultParse {
    bool ok = false;
    sim::SimFault fault{sim::FaultKind::NO_REPLY};
    std::string error;  // what is wrong with the text, when not ok
};

FaultParse ParseSimFault(const std::string& text);

// The kinds and commands by their command-line names, for help texts.
std::vector<std::string> SimFaultKindNames();
std::vector<std::string> SimCommandNames();

}  // namespace brenvo::flash
