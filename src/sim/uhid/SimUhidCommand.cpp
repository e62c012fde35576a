/*
 * Runs the tool from its arguments to its exit code. It first builds every simulated device, then
 * opens a uhid channel for each, and only then starts the bridges that join the two, so a bad
 * option or a missing uhid ends the run before a device appears. The calling thread afterwards
 * waits for signals, passing replug requests to the devices and polling the bridges for failures.
 * A stop signal or a failure ends the wait, and every bridge is stopped before the return.
 */
#include "SimUhidCommand.h"

#include <signal.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

#include "FlashFile.h"
#include "ImageInput.h"
#include "SimDevice.h"
#include "SimUhidOptions.h"
#include "UhidBridge.h"
#include "UhidChannel.h"

namespace brenvo::simuhid {
namespace {

using namespace std::chrono_literals;

// How often the wait for a signal looks whether a device has failed.
constexpr long FAILURE_CHECK_NANOSECONDS = 200'000'000;

// One set serves both the blocking and the wait, so the two cannot drift apart: a signal that is
// waited for but not blocked could still act by its default and end the process.
sigset_t ControlSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&set, signal);
    }
    return set;
}

// The simulated device `index` as the options make it, or null with `error`.
std::shared_ptr<sim::CSimDevice> MakeDevice(const SimUhidOptions& options, int index,
                                            std::string& error) {
    sim::SimConfig config;
    config.timing = options.realistic ? sim::SimTiming::Realistic() : sim::SimTiming::Fast();
    config.startInBootloader = options.bootloader;
    config.port = DevicePort(index);
    config.serialNumber = DeviceSerial(options, index);
    config.product = options.product;
    config.serialWord2 = static_cast<std::uint32_t>(index);
    config.faults = options.faults;
    // Looked up by the port set above. Faults meant for every device come first in the list, the
    // device's own after them.
    if (const auto own = options.portFaults.find(config.port); own != options.portFaults.end()) {
        config.faults.insert(config.faults.end(), own->second.begin(), own->second.end());
    }
    const std::string file = DeviceFlashFile(options, index);
    // Without a file name this is an empty result, neither existing nor in error, and the preload
    // image gets its turn below.
    const sim::uhid::FlashFileRead kept = file.empty()
                                              ? sim::uhid::FlashFileRead{}
                                              : sim::uhid::ReadFlashFile(file, config.flashSize);
    if (!kept.error.empty()) {
        error = "--flash: " + kept.error;
        return nullptr;
    }
    // An existing flash file wins, and the preload image is then not even opened. With both
    // options the image thus seeds the first run, and later runs go on from the file once it has
    // been written.
    if (kept.exists) {
        config.preloadRecords = sim::uhid::RecordsOfFlash(kept.contents, config);
    } else if (!options.preload.empty()) {
        const flash::PreparedImage image = flash::PrepareImage(options.preload, {}, false);
        if (!image.ok) {
            error = "--preload: " + image.error;
            return nullptr;
        }
        config.preloadRecords = flash::RecordRun(image.bytes);
    }
    // `config` is moved from here, so the records must be complete before this line. Whether the
    // device took them is known only afterwards.
    auto device = sim::CSimDevice::Create(std::move(config));
    if (!device->PreloadAccepted()) {
        error = kept.exists ? "--flash: the simulated device does not take " + file
                            : "--preload: the simulated device does not take " + options.preload;
        return nullptr;
    }
    return device;
}

// `bridge` stays null until the third loop of RunSimUhid. Replug and FirstFailure are called only
// after that.
struct Device {
    std::shared_ptr<sim::CSimDevice> sim;
    std::shared_ptr<sim::uhid::CUhidBridge> bridge;
};

// SIGUSR1 and SIGUSR2 act on every device, or with a value sent by sigqueue on device N.
void Replug(const std::vector<Device>& devices, const siginfo_t& info) {
    // A signal from plain kill carries no value, so it counts as 0 and means every device. Devices
    // are numbered from 1: value 2 picks devices[1], and a value above the number of devices picks
    // none.
    const int target = info.si_code == SI_QUEUE ? info.si_value.sival_int : 0;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        if (target != 0 && target != static_cast<int>(i + 1)) {
            continue;
        }
        if (info.si_signo == SIGUSR1) {
            devices[i].sim->Unplug();
        } else {
            devices[i].sim->PlugIn();
        }
    }
}

// Gives the lowest-numbered device that failed, or an empty string while none has.
std::string FirstFailure(const std::vector<Device>& devices) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const std::string failure = devices[i].bridge->Failure();
        if (!failure.empty()) {
            return "device " + std::to_string(i + 1) + ": " + failure;
        }
    }
    return {};
}

}  // namespace

// Adds to the thread's mask and leaves other blocked signals as they are, so a second call changes
// nothing.
void BlockControlSignals() {
    const sigset_t set = ControlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int RunSimUhid(const std::vector<std::string>& args, SimUhidEnv& env) {
    std::ostream& err = *env.err;
    const SimUhidParse parsed = ParseSimUhidOptions(args, *env.out, err);
    // Help, version and usage errors have had their output already, and only -1 goes on.
    if (parsed.exitCode >= 0) {
        return parsed.exitCode;
    }
    const SimUhidOptions& options = parsed.options;

    std::vector<Device> devices;
    for (int index = 1; index <= options.devices; ++index) {
        std::string error;
        auto device = MakeDevice(options, index, error);
        if (!device) {
            err << TOOL_NAME << ": " << error << '\n';
            return EXIT_USAGE;
        }
        devices.push_back({std::move(device), nullptr});
    }
    // Every channel first: without uhid nothing is started, and the one message says why.
    std::vector<std::unique_ptr<sim::uhid::CUhidChannel>> channels;
    for (int index = 1; index <= options.devices; ++index) {
        std::string failure;
        const int fd = env.openUhid ? env.openUhid(failure)
                                    : sim::uhid::OpenUhid(sim::uhid::UHID_PATH, failure);
        if (fd < 0) {
            err << TOOL_NAME << ": " << failure << '\n';
            return EXIT_FAILED;
        }
        channels.push_back(std::make_unique<sim::uhid::CUhidChannel>(fd));
    }

    // Has to come before the bridges start: their threads inherit this mask, and a thread without
    // it could receive a signal meant for the wait below.
    BlockControlSignals();
    // Bridge threads of all devices log to the same stream. Each log function shares ownership of
    // the mutex, so it lasts as long as a thread that Stop left behind may still log.
    auto logMutex = std::make_shared<std::mutex>();
    for (int index = 1; index <= options.devices; ++index) {
        Device& device = devices[static_cast<std::size_t>(index - 1)];
        sim::uhid::BridgeConfig config;
        config.serial = DeviceSerial(options, index);
        config.phys = std::string(TOOL_NAME) + "/" + DevicePort(index);
        config.flashFile = DeviceFlashFile(options, index);
        config.log = [&err, logMutex, index](const std::string& line) {
            std::lock_guard lock(*logMutex);
            err << TOOL_NAME << ": device " << index << ": " << line << std::endl;
        };
        device.bridge = sim::uhid::CUhidBridge::Start(
            device.sim, std::move(channels[static_cast<std::size_t>(index - 1)]), config);
    }

    const sigset_t signals = ControlSignals();
    // 0.2 seconds, so a failure is noticed within about that time even when no signal arrives.
    const timespec interval{0, FAILURE_CHECK_NANOSECONDS};
    int code = EXIT_OK;
    for (;;) {
        siginfo_t info{};
        // Gives -1 when the interval passes or the wait is interrupted. Neither branch below then
        // applies, and only the failure check runs.
        const int signal = sigtimedwait(&signals, &info, &interval);
        if (signal == SIGUSR1 || signal == SIGUSR2) {
            Replug(devices, info);
        } else if (signal > 0) {
            break;  // SIGINT, SIGTERM, SIGHUP: stop
        }
        const std::string failure = FirstFailure(devices);
        if (!failure.empty()) {
            err << TOOL_NAME << ": " << failure << '\n';
            code = EXIT_FAILED;
            break;
        }
    }
    // Needed after a failure too: each events thread holds a reference to its bridge, so dropping
    // `devices` alone would not end it.
    for (Device& device : devices) {
        device.bridge->Stop();
    }
    return code;
}

}  // namespace brenvo::simuhid
