/*
 * Turns the command line into a FlashOptions, or into the exit code the program ends with. CLI11
 * writes plain values straight into the options, while texts with a grammar of their own, or whose
 * mere presence matters, land in local variables and are converted once the parse has succeeded.
 * Simple relations between options are declared as needs and excludes, so CLI11 refuses bad
 * combinations itself. What depends on several values is tested afterwards and reported with the
 * same exit code. The result is marked as runnable only after the last of these tests.
 */
#include "FlashOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "CommandLineParse.h"
#include "ExitCodes.h"
#include "LogFile.h"
#include "SimFaultOption.h"
#include "Version.h"

namespace brenvo::flash {
namespace {

// Shown as the footer of --help. The numbers are typed out here, so a change to the ExitCode enum
// has to be carried over by hand.
const char* const EXIT_CODES_TEXT =
    "Exit codes:\n"
    "  0    every operation asked for succeeded; the result says \"success\" only when the\n"
    "       device holds the image (a verify of its region and every 1 KiB window of the\n"
    "       application flash, or --skip-unchanged finding it so), else \"done\"\n"
    "  1    an operation failed: no response, verify mismatch, the image stopped reading whole\n"
    "  2    usage error\n"
    "  3    the image could not be read, built or loaded\n"
    "  4    no device connected within the wait (none found, or its bootloader never answered)\n"
    "  5    a device is present but cannot be opened (the reason is printed)\n"
    "  6    the device went away during an operation\n"
    "  130  interrupted (SIGINT, SIGTERM, SIGHUP)\n"
    "With --all: 0 only when every device succeeded, else the code of the failures that comes\n"
    "first in this order: 130, 6, 1, 5, 4, 3, 2.\n";

// The region takes brenvo-image's own parsing, so both tools read the same text the same way.
std::string CheckRegion(const std::string& text) {
    // CLI11 takes an empty string from a check as acceptance and any other text as the message to
    // show, so ParseRegion's error can be handed on as it is.
    return ParseRegion(text).error;
}

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

// Accepts fractions and exponents, with both ends of the range included: "2.5" gives 2.5 and "1e3"
// gives 1000 if the maximum allows it. "30s" is refused because the conversion stops at the "s",
// and empty text because there is no number to convert. from_chars ignores the locale, so the
// decimal sign is a point on every system.
std::optional<double> ParseWaitSeconds(const std::string& text) {
    double seconds = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    // The whole text must be the number: no blanks, units or words after it. nan and inf parse,
    // and a value beyond double's range is an error, so both are caught here too.
    if (error != std::errc() || stop != end || !std::isfinite(seconds)) {
        return std::nullopt;
    }
    if (seconds < 0.0 || seconds > MAX_WAIT_SECONDS) {
        return std::nullopt;
    }
    return seconds;
}

// Works in three stages whose order matters: declare the options, let CLI11 parse, then convert
// and cross-check the texts it stored. Every early return after the parse carries an exit code and
// leaves the run mark unset by this function.
OptionsResult ParseFlashOptions(const std::vector<std::string>& args, std::ostream& out,
                                std::ostream& err) {
    OptionsResult result;
    // CLI11 keeps references to these fields and to the local variables bound below, and writes
    // through them during the parse. They must therefore stay in place until ParseCommandLine has
    // returned.
    FlashOptions& o = result.options;
    CLI::App app{
        "Flashes a firmware image into the Brenvo device: finds it (application mode first),\n"
        "brings it into its bootloader, connects, loads IMAGE and runs Erase-Program-Verify.\n"
        "The log lines go to standard output exactly as the loader window writes them.",
        TOOL_NAME};
    app.set_version_flag("--version", std::string(TOOL_NAME) + " " + VERSION_TEXT);
    // Options are "--name" and "-q" on every system: a file name that starts with "/" (a path
    // from the current drive's root on Windows) is a file name, not a "/name" option.
    app.allow_windows_style_options(false);
    app.footer(EXIT_CODES_TEXT);
    // Options are --long and -s on every system: a file name such as /images/firmware.bin (a path
    // from the drive's root on Windows) is the IMAGE, never a Windows-style /option.
    app.allow_windows_style_options(false);

    // The name has no dashes, which makes this a positional word. It is not marked as required,
    // because --list and --info exclude it and --erase can do without it; the test at the end of
    // the function decides whether it is missing.
    auto* image = app.add_option("IMAGE", o.image,
                                 "firmware image (.bin, \"CKZ \") or Intel HEX file; a HEX file "
                                 "is built as `brenvo-image build` builds it");
    auto* merge = app.add_flag("--merge", o.build.merge,
                               "HEX input: merge contiguous data into long records");
    std::string regionText;
    auto* region =
        app.add_option("--region", regionText, "HEX input: the region the device verifies")
            ->check(CheckRegion)
            ->option_text("ADDRESS:LENGTH");
    // A need works in one direction: --merge without IMAGE is refused, IMAGE without --merge is
    // not.
    merge->needs(image);
    region->needs(image);

    auto* erase = app.add_flag("--erase", o.erase, "erase only (as the Erase button)");
    auto* program = app.add_flag("--program", o.program, "program only (as the Program button)");
    auto* verify = app.add_flag("--verify", o.verify, "verify only (as the Verify button)");
    auto* info = app.add_flag("--info", o.info,
                              "connect and print the serial number and bootloader version, "
                              "nothing else");
    auto* run = app.add_flag("--run", o.run,
                             "start the application after the operations succeeded (never after "
                             "a failure)");
    auto* list = app.add_flag("--list", o.list,
                              "list the device's HID interfaces present now: mode, path, whether "
                              "they can be opened");
    // Kept as text so that ParseWaitSeconds, and not CLI11's own number conversion, decides what
    // is a valid wait, and so that the default stays untouched when the option is absent.
    std::string waitText;
    auto* wait = app.add_option("--wait", waitText,
                                "seconds to wait for the device to connect, 0 to 86400 "
                                "(default 30)")
                     ->option_text("SECONDS");
    auto* skipUnchanged =
        app.add_flag("--skip-unchanged", o.skipUnchanged,
                     "verify first (as the Verify button: the image's region and every 1 KiB "
                     "window of the application flash), and when the device already holds the "
                     "image, erase and program nothing: the result is \"unchanged\" (exit 0); a "
                     "CRC speed-up, not a proof against a crafted image");
    // An exclusion in CLI11 holds in both directions, so each pair needs declaring from one side
    // only. A new operation flag has to be added to these chains, or it will combine freely with
    // the others.
    skipUnchanged->excludes(erase)->excludes(program)->excludes(verify)->excludes(info);
    skipUnchanged->needs(image);
    info->excludes(erase)->excludes(program)->excludes(verify)->excludes(run)->excludes(image);
    // Options that need IMAGE, such as --skip-unchanged and --merge, are not named here but cannot
    // go with --list either: without IMAGE their need fails, and with it the exclusion of IMAGE
    // applies.
    list->excludes(erase)->excludes(program)->excludes(verify)->excludes(run)->excludes(info);
    list->excludes(image)->excludes(wait);

    std::string simulateMode;
    // The braces give the value a bare flag stores: --simulate puts "realistic" into simulateMode
    // and --simulate=fast puts "fast". The value has to be attached with "=", so a word that
    // follows after a blank is not taken as the mode.
    auto* simulate =
        app.add_flag("--simulate{realistic}", simulateMode,
                     "use the simulated device instead of USB: --simulate or "
                     "--simulate=realistic (real timing), --simulate=fast (no waiting)")
            ->check(CLI::IsMember({"realistic", "fast"}))
            ->option_text("[=realistic|fast]");
    // An option bound to a vector would normally go on taking the words after it. With extra
    // arguments off, each --sim-fault takes exactly one, so in "--sim-fault no-reply firmware.bin"
    // the last word remains the IMAGE; several faults are given by repeating the option.
    std::vector<std::string> faultTexts;
    app.add_option("--sim-fault", faultTexts,
                   "a fault of the simulated device, KIND[:COMMAND][@N][+DELAY_MS] "
                   "(repeatable). KIND: " +
                       Join(SimFaultKindNames()) + ". COMMAND: " + Join(SimCommandNames()) +
                       " (any when left out). N: the occurrence (1 when left out, 0 = every "
                       "one). DELAY_MS: how late a late-reply comes (required), how long "
                       "block-writes holds the request's write (0 or left out: for good). "
                       "Example: no-reply:erase@0")
        ->allow_extra_args(false)
        ->needs(simulate)
        ->option_text("[PORT=]KIND[:COMMAND][@N][+DELAY_MS]");
    app.add_option("--simulate-devices", o.simDevices,
                   "N simulated devices on ports sim-1 ... sim-N (1 to 16, default 1), each "
                   "coming back as its bootloader after a delay of its own drawn from "
                   "--sim-seed; --sim-fault PORT=KIND aims a fault at one of them")
        ->check(CLI::Range(1, 16))
        ->needs(simulate)
        ->option_text("N");
    app.add_option("--sim-seed", o.simSeed,
                   "the seed of the simulated devices' delays (default 1); the same seed gives "
                   "every device the same behaviour in every run")
        ->needs(simulate)
        ->option_text("SEED");
    app.add_option("--sim-preload", o.simPreload,
                   "the simulated devices start with IMAGE already in their flash")
        ->needs(simulate)
        ->option_text("IMAGE");
    app.add_flag("--sim-in-bootloader", o.simInBootloader,
                 "for tests: the simulated devices start in their bootloader, as a device does "
                 "after a run that left it there")
        ->needs(simulate);
    app.add_option("--sim-appears-at-hand-over", o.simAppearAtHandOver,
                   "for tests: the simulated device on PORT is absent at first and appears in its "
                   "bootloader as soon as another one is sent into its bootloader (repeatable)")
        ->needs(simulate)
        ->option_text("PORT");
    // Held as text because the number is hexadecimal without a prefix; it is converted after the
    // parse.
    std::string serialText;
    auto* serial =
        app.add_option("--sim-serial", serialText,
                       "for tests: the first word of the simulated devices' serial number, in "
                       "hexadecimal (the second is the device's place on the bench)")
            ->needs(simulate)
            ->option_text("HEX");
    app.add_option("--sim-save-flash", o.simSaveFlash,
                   "for tests: at the end, write the flash of the simulated device worked on (of "
                   "every one without --port) to DIR/PORT.bin")
        ->needs(simulate)
        ->option_text("DIR");

    auto* port = app.add_option("--port", o.port,
                                "the device on this USB port only (as --list shows it, e.g. "
                                "1-2.3; simulated: sim-1 ...), followed across its jump into "
                                "its bootloader. Without --port or --all, a run refuses to "
                                "choose among several devices present")
                     ->option_text("PORT");
    auto* all = app.add_flag("--all", o.all,
                             "flash every device present, in parallel, each in a process of its "
                             "own (brenvo-flash --port PORT with the same options); a device "
                             "that appears during the run is not taken");
    app.add_option("--expect", o.expect,
                   "with --all: wait (within --wait) until at least N devices are "
                   "present; fewer: exit 4 and flash none")
        ->check(CLI::Range(1, 256))
        ->needs(all)
        ->option_text("N");
    // Since --expect needs --all, this also rules out --expect together with --port.
    all->excludes(port);

    auto* quiet = app.add_flag("-q,--quiet", o.quiet, "print only the result");
    app.add_flag("--trace", o.trace, "print every report in both directions (stderr)")
        ->excludes(quiet);
    // A local string, so that the path in the options is set only when --json was given, and its
    // absence stays distinct from an empty name.
    std::string jsonPath;
    auto* json = app.add_option("--json", jsonPath,
                                "write an end-of-run report as JSON to FILE (- for standard "
                                "output; the log lines then go to standard error)")
                     ->option_text("FILE");

    std::string eventsPath;
    auto* events =
        app.add_option("--events", eventsPath,
                       "write the run's events to FILE as they happen, one JSON object a line "
                       "(device found, hand-over, connected, each operation's start, progress "
                       "and end, the result last; docs/events.md). - for standard output: the "
                       "log lines then go to standard error")
            ->option_text("FILE|-");

    auto* logDir =
        app.add_option("--log-dir", o.logDir,
                       std::string("write this run's log file (its log lines with "
                                   "their times, and the result) into DIR instead of ") +
                           platform::DefaultLogDirectoryText() + ", where the newest 50 are kept")
            ->option_text("DIR");
    app.add_flag("--no-log-file", o.noLogFile, "write no log file for this run")->excludes(logDir);

    // These exclusions stand apart from the other ones of --list because they refer to options
    // that are declared only further up from here, after the first group.
    list->excludes(json);
    list->excludes(events);
    list->excludes(all);

    // A value here means the program ends: 0 after --help or --version, EXIT_USAGE after a parse
    // error, with the text already printed. Until this call has succeeded, the bound variables
    // hold no input worth reading.
    if (const auto ended = ParseCommandLine(app, args, out, err, EXIT_USAGE)) {
        result.exitCode = *ended;
        return result;
    }

    // For mistakes CLI11 cannot see. It ends with the same code as a CLI11 parse error, and
    // returns a copy of the result so that callers can write "return usage(...)".
    const auto usage = [&](const std::string& message) {
        err << TOOL_NAME << ": " << message << "\nRun with --help for more information.\n";
        result.exitCode = EXIT_USAGE;
        return result;
    };
    // The count tells whether the option was given, whatever its text. An empty text given to
    // --wait therefore reaches the parser and is refused rather than silently meaning the default.
    if (wait->count() > 0) {
        const std::optional<double> seconds = ParseWaitSeconds(waitText);
        if (!seconds) {
            return usage(WAIT_RANGE_TEXT);
        }
        o.waitSeconds = *seconds;
    }
    if (!regionText.empty()) {
        // CheckRegion has already accepted this text during the parse, so the error of this second
        // call is not looked at.
        o.build.region = ParseRegion(regionText).region;
    }
    // Records that a HEX-only option was given, since the parse itself does not look into IMAGE to
    // learn its format.
    o.hexOptionsGiven = merge->count() > 0 || region->count() > 0;
    o.simulate = simulate->count() > 0;
    // Also true when --simulate is absent and the mode is empty, so it means something only
    // together with o.simulate.
    o.simulateRealistic = simulateMode != "fast";
    if (serial->count() > 0) {
        std::uint32_t word = 0;
        const char* end = serialText.data() + serialText.size();
        // The whole text must be hexadecimal digits that fit 32 bits. "1F" gives 31; "0x1F" is
        // refused, because from_chars knows no prefix and stops at the "x" after reading 0;
        // "100000000" is refused as out of range.
        const auto [at, failed] = std::from_chars(serialText.data(), end, word, 16);
        if (serialText.empty() || failed != std::errc() || at != end) {
            return usage("--sim-serial takes a 32-bit hexadecimal number, not \"" + serialText +
                         "\"");
        }
        o.simSerialWord1 = word;
    }
    for (const std::string& text : faultTexts) {
        // PORT=KIND...: a fault for the device on that port only.
        const std::size_t equals = text.find('=');
        // The first "=" separates the port: "sim-2=no-reply:erase@0" gives the port "sim-2" and
        // the fault "no-reply:erase@0". Without an "=" the whole text is the fault.
        const std::string portName = equals == std::string::npos ? "" : text.substr(0, equals);
        const FaultParse fault =
            ParseSimFault(equals == std::string::npos ? text : text.substr(equals + 1));
        // Tested before the port, so a text with both an empty port and a bad fault is reported
        // for the fault.
        if (!fault.ok) {
            return usage(fault.error);
        }
        if (equals == std::string::npos) {
            // The parsed fault and its original text are added together, so the two lists keep the
            // same length and order. Faults aimed at a port go into neither.
            o.faults.push_back(fault.fault);
            o.faultTexts.push_back(text);
        } else if (portName.empty()) {
            return usage("--sim-fault " + text + ": the port before '=' is empty");
        } else {
            // The map creates the port's list on first use, and repeated faults for one port keep
            // their command-line order.
            o.portFaults[portName].push_back(fault.fault);
        }
    }
    if (json->count() > 0) {
        o.jsonPath = jsonPath;
    }
    if (events->count() > 0) {
        o.eventsPath = eventsPath;
        // Relies on the JSON path having been stored just above. Either report may use standard
        // output alone, but both together would mix two formats in one stream.
        if (eventsPath == "-" && o.jsonPath && *o.jsonPath == "-") {
            return usage("--events - and --json - cannot both go to standard output");
        }
        if (eventsPath.empty()) {
            return usage("--events needs a FILE, or - for standard output");
        }
    }
    // Whether IMAGE is needed depends on the operations chosen, so this can be asked only once all
    // flags are in. The message differs because a run limited to single operations has no use for
    // the hint about --erase, --info and --list.
    if (o.NeedsImage() && o.image.empty()) {
        return usage(o.SingleOperations() ? "--program and --verify need an IMAGE"
                                          : "IMAGE is required (or --erase, --info, --list)");
    }
    // Reached only when the parse and every later test passed.
    result.run = true;
    return result;
}

}  // namespace brenvo::flash
