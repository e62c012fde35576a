// brenvo-sim-uhid: the simulated device presented to the kernel through /dev/uhid. Everything is
// in brenvo_sim_uhid_command and brenvo_sim_uhid (src/sim/uhid); this only wires the process to
// it.
#include "Arguments.h"
#include "SimUhidCommand.h"
#include "StdStreams.h"

int main(int argc, char** argv) {
    brenvo::platform::OpenClosedStdStreams();
    // Before any thread: the stop and replug signals are taken by the program's wait only.
    brenvo::simuhid::BlockControlSignals();
    brenvo::simuhid::SimUhidEnv env;
    return brenvo::simuhid::RunSimUhid(brenvo::platform::ProgramArguments(argc, argv), env);
}
