// brenvo-flash as a function: the executable's main is a thin call of RunFlash, and the tests run
// it in-process with a platform or a simulated device they keep a handle on.
#pragma once

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "HidPlatform.h"
#include "SimBench.h"
#include "SimDevice.h"

namespace brenvo::flash {

struct FlashEnv {
    std::ostream* out = &std::cout;
    std::ostream* err = &std::cerr;
    // `err` is a terminal: the progress line is redrawn in place.
    bool errIsTerminal = false;
    // The HID platform when not simulating; null: the system's (hidapi).
    std::shared_ptr<hid::IHidPlatform> platform;
    // Makes the simulated device under --simulate from the configuration the command line gave;
    // unset: CSimDevice::Create.
    std::function<std::shared_ptr<sim::CSimDevice>(sim::SimConfig)> makeSimDevice;
    // Set during the run: the simulated device it used (with several, the one on --port, else
    // the first).
    std::shared_ptr<sim::CSimDevice> simDevice;
    // The simulated bench under --simulate: given, it is used as it is (a test that runs several
    // runs on the same devices); else made from the command line, and set here.
    std::shared_ptr<sim::CSimBench> simBench;
    // This program's executable, which --all starts once per device; empty: this process's own
    // (platform::ProgramPath).
    std::string program;
    // Set at the end of a run that reached the core: the captions of the buttons the core left
    // enabled (in the core's button order), and whether it closed its window.
    std::vector<std::string> enabledButtons;
    bool windowClosed = false;
    // When it turns true the run stops as soon as it can (SIGINT, SIGTERM, SIGHUP).
    const std::atomic<bool>* interrupted = nullptr;
    // Why writes to `out` failed (empty: they did not, or nobody knows); unset: not asked.
    std::function<std::string()> outFailure;
};

// `args` without the program's name. Returns the exit code (ExitCodes.h).
int RunFlash(const std::vector<std::string>& args, FlashEnv& env);

}  // namespace brenvo::flash
