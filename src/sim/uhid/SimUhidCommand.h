// brenvo-sim-uhid as a function: main is a thin call of RunSimUhid, and the tests run it
// in-process with a kernel side of their own.
#pragma once

#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace brenvo::simuhid {

struct SimUhidEnv {
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
    // Opens the kernel's side of one device: a descriptor speaking struct uhid_event, or -1 with
    // `failure` saying why. Unset: /dev/uhid.
    std::function<int(std::string& failure)> openUhid;
};

// Blocks, in the calling thread and the threads it starts from then on, the signals the program
// waits for (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2), so that they are taken by RunSimUhid's
// wait and never end the process by their default action. Call it before any thread starts.
void BlockControlSignals();

// `args` without the program's name. Runs until a stop signal or a failure; returns the exit
// code (SimUhidOptions.h).
int RunSimUhid(const std::vector<std::string>& args, SimUhidEnv& env);

}  // namespace brenvo::simuhid
