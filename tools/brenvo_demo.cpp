// brenvo-demo: the loader's whole flow against the simulated device in realistic timing, printed
// as the log lines the window shows: from application mode into the bootloader, connect, load the
// sample image, Erase-Program-Verify, and run the application.
//
//   brenvo-demo [IMAGE.bin]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "LoaderSession.h"
#include "SimDevice.h"

#ifndef BRENVO_SAMPLE_IMAGE
// Used when the build defines no path; being relative, it is looked up from the working directory.
#define BRENVO_SAMPLE_IMAGE "sample-firmware.bin"
#endif
#ifndef BRENVO_VERSION
#define BRENVO_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    using namespace brenvo;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "usage: brenvo-demo [IMAGE.bin]\n"
            "Runs the loader against the simulated device: into the bootloader, "
            "Erase-Program-Verify of IMAGE.bin\n(by default the sample image), and "
            "Run Application.\n");
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("brenvo-demo %s\n", BRENVO_VERSION);
        return 0;
    }
    // Any first argument other than the options above is taken as the image path, and later
    // arguments are ignored.
    const std::string imagePath = argc > 1 ? argv[1] : BRENVO_SAMPLE_IMAGE;
    sim::SimConfig config;
    config.timing = sim::SimTiming::Realistic();
    auto device = sim::CSimDevice::Create(config);

    const auto started = std::chrono::steady_clock::now();
    // Stamps each line with the time since `started`, so 1234 ms shows as 1.234 s. The session
    // gets this same function, which puts its lines and those of main on one clock.
    const auto log = [&](const std::string& line) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        std::printf("[%6.3f s] %s\n", static_cast<double>(ms.count()) / 1000.0, line.c_str());
        // Without the flush, piped output would be held back and the lines would not appear as the
        // steps happen.
        std::fflush(stdout);
    };
    CLoaderEngine engine(device);
    CLoaderSession session(engine, log);
    if (!session.Connect(std::chrono::seconds(10))) {
        log("The simulated device did not come up as bootloader");
        return 1;
    }
    CFixedChooser chooser(imagePath);
    if (!engine.LoadImage(chooser)) {
        log("Firmware file loading failed");
        return 1;
    }
    log("Firmware file loaded successfully");
    log(engine.GetImagePath());
    // The result is kept rather than acted on here: the run command is sent either way, and
    // `verified` alone decides the exit code at the end.
    const bool verified = session.EraseProgramVerify();
    engine.SendCommand(CMD_RUN_APP, 1, 10);
    log("Command issued to run application");
    // Polls for the device to go away after the run command, at most 50 times 20 ms, about one
    // second, and stops as soon as it has.
    for (int i = 0; i < 50 && !session.OpenDeviceRemoved(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop can also end by running out of tries, so the state is asked again. A device still
    // present only leaves this line out; it does not change the exit code.
    if (session.OpenDeviceRemoved()) {
        log("LOADER disconnected");
    }
    return verified ? 0 : 1;
}
