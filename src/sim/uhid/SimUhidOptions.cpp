/*
 * Turns the command line into SimUhidOptions and derives each device's port, serial and flash file
 * from them. CLI11 writes most values straight into the result, and the checks that need several
 * options together follow once parsing is done. The port names made here also serve as keys for
 * the faults aimed at one device, so the check of a fault and the later lookup by port must use
 * the same function.
 */
#include "SimUhidOptions.h"

#include <CLI/CLI.hpp>

#include "CommandLineParse.h"
#include "SimFaultOption.h"
#include "Version.h"

namespace brenvo::simuhid {
namespace {

const char* const DESCRIPTION =
    "Presents the simulated Brenvo device to the Linux kernel through /dev/uhid, so that\n"
    "brenvo-loader and brenvo-flash (without --simulate) find it over hidraw as they find the\n"
    "real device: in application mode (04d8:f343) first, as bootloader (04d8:003c) after\n"
    "CMD_ENTER_BOOT. Runs until SIGINT, SIGTERM or SIGHUP, then removes its devices.\n"
    "SIGUSR1 unplugs the devices and SIGUSR2 plugs them in again (sigqueue with a value N:\n"
    "device N only).";

// The numbers repeat EXIT_OK, EXIT_FAILED and EXIT_USAGE, and have to change with them.
const char* const FOOTER =
    "Exit status: 0 stopped by SIGINT, SIGTERM or SIGHUP; 1 /dev/uhid missing or not\n"
    "accessible, or a device failed; 2 usage error, unreadable flash file or preload image.";

}  // namespace

std::string DevicePort(int index) {
    return "sim-" + std::to_string(index);
}

// With three devices and the default serial, device 2 gets "SIM0001-2". The suffix keeps the
// serials within one process distinct.
std::string DeviceSerial(const SimUhidOptions& options, int index) {
    return options.devices == 1 ? options.serial : options.serial + "-" + std::to_string(index);
}

// An empty name has to stay empty with several devices as well, since a suffix would turn "no
// file" into a file called "-2".
std::string DeviceFlashFile(const SimUhidOptions& options, int index) {
    if (options.flashFile.empty() || options.devices == 1) {
        return options.flashFile;
    }
    return options.flashFile + "-" + std::to_string(index);
}

SimUhidParse ParseSimUhidOptions(const std::vector<std::string>& args, std::ostream& out,
                                 std::ostream& err) {
    SimUhidParse result;
    // The options below are bound to these fields by reference, so a field whose option is absent
    // keeps its default.
    SimUhidOptions& o = result.options;
    CLI::App app{DESCRIPTION, TOOL_NAME};
    app.set_version_flag("--version", std::string(TOOL_NAME) + " " + VERSION_TEXT);
    // An argument that begins with a slash, such as an absolute path, is thus not read as an
    // option.
    app.allow_windows_style_options(false);
    app.footer(FOOTER);

    app.add_option("--flash", o.flashFile,
                   "the device's whole flash, as brenvo-flash --sim-save-flash writes it: read "
                   "at start when it exists, rewritten (atomically) after each erase and program "
                   "request; with --devices N, FILE-1 ... FILE-N")
        ->option_text("FILE");
    app.add_option("--preload", o.preload,
                   "the device starts with IMAGE in its flash (as --sim-preload), unless --flash "
                   "names a file that exists")
        ->option_text("IMAGE");
    // Kept as text until parsing ends, because a port can be checked only when the number of
    // devices is known, and --devices may come after --sim-fault.
    std::vector<std::string> faultTexts;
    app.add_option("--sim-fault", faultTexts,
                   "a fault the simulated device shows, as brenvo-flash --sim-fault takes it "
                   "(repeatable; PORT=KIND aims it at device sim-N only)")
        ->option_text("[PORT=]KIND[:COMMAND][@N][+DELAY_MS]");
    app.add_option("--serial", o.serial,
                   std::string("the USB serial-number string, the same in both modes (default ") +
                       DEFAULT_SERIAL + "; with --devices N, TEXT-1 ... TEXT-N)")
        ->option_text("TEXT");
    app.add_option("--product", o.product,
                   std::string("the USB product string, the same in both modes (default \"") +
                       DEFAULT_PRODUCT + "\")")
        ->option_text("TEXT");
    app.add_flag("--bootloader", o.bootloader, "start in the bootloader, not in application mode");
    // Only `fast` decides the timing. `realistic` is there so that the default can be asked for by
    // name and clash with --fast.
    bool realistic = false;
    bool fast = false;
    auto* realisticFlag =
        app.add_flag("--realistic", realistic, "the real device's timing (the default)");
    auto* fastFlag =
        app.add_flag("--fast", fast, "no waiting: erase, programming and re-enumeration at once");
    realisticFlag->excludes(fastFlag);
    // The range check guarantees at least one device, which the numbering from 1 relies on.
    app.add_option("--devices", o.devices,
                   "N devices in this process (1 to 16, default 1), each with its own uhid "
                   "device, serial number and flash file")
        ->check(CLI::Range(1, MAX_DEVICES))
        ->option_text("N");

    if (const auto ended = flash::ParseCommandLine(app, args, out, err, EXIT_USAGE)) {
        result.exitCode = *ended;
        return result;
    }
    // Sets the exit code in the shared result and returns a copy of it, so each check can report
    // and leave in one statement.
    const auto usage = [&](const std::string& message) {
        err << TOOL_NAME << ": " << message << "\nRun with --help for more information.\n";
        result.exitCode = EXIT_USAGE;
        return result;
    };
    o.realistic = !fast;
    // The default is not empty, so only an explicit empty --serial gets here.
    if (o.serial.empty()) {
        return usage("--serial needs a text that is not empty");
    }
    for (const std::string& text : faultTexts) {
        // Splits at the first equals sign: "sim-2=KIND@3" gives port "sim-2" and fault "KIND@3".
        // Text without one is parsed whole and goes to every device.
        const std::size_t equals = text.find('=');
        const flash::FaultParse fault =
            flash::ParseSimFault(equals == std::string::npos ? text : text.substr(equals + 1));
        if (!fault.ok) {
            return usage(fault.error);
        }
        if (equals == std::string::npos) {
            o.faults.push_back(fault.fault);
            continue;
        }
        const std::string port = text.substr(0, equals);
        // The name must match exactly. With two devices "sim-3" and "sim-02" are refused, and so
        // is the empty port of "=KIND".
        bool known = false;
        for (int index = 1; index <= o.devices; ++index) {
            known = known || DevicePort(index) == port;
        }
        if (!known) {
            return usage("--sim-fault " + text + ": no simulated device is on \"" + port + "\"");
        }
        // Repeated faults for one port add up in the order given.
        o.portFaults[port].push_back(fault.fault);
    }
    return result;
}

}  // namespace brenvo::simuhid
