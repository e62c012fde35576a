// brenvo-flash: the loader from the command line, on the same behaviour core as the window.
// Everything is in the brenvo_flash library (tools/flash); this only wires the process to it.
#include <unistd.h>

#include <csignal>

#include "FlashCommand.h"

namespace {

std::atomic<bool> interrupted{false};

extern "C" void OnSignal(int) {
    interrupted.store(true);
}

}  // namespace

int main(int argc, char** argv) {
    // Stopping by SIGINT or SIGTERM lets the run close the device and remove its temporary image.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    brenvo::flash::FlashEnv env;
    env.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    env.interrupted = &interrupted;
    return brenvo::flash::RunFlash(std::vector<std::string>(argv + 1, argv + argc), env);
}
