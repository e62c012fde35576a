/*
 * Carries one run from its arguments to its exit code. RunFlash parses the options, opens the log,
 * the event stream and the report file, picks the real or simulated platform, prepares the image,
 * then runs one session or hands over to the run over all devices. The outputs come before the
 * platform, so a bad target is refused while no device has been touched. Of its helpers, refuse
 * ends a run early, and finish ends it with the run record filled and the report written. FlashEnv
 * carries the streams and the simulated devices in and out.
 */
#include "FlashCommand.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AllDevices.h"
#include "Arguments.h"
#include "EventStream.h"
#include "ReportFile.h"

#include "DeviceList.h"
#include "EscapeText.h"
#include "ExitCodes.h"
#include "FileNames.h"
#include "FlashOptions.h"
#include "FlashSession.h"
#include "ImageFile.h"
#include "RunLog.h"
#include "RunStatus.h"
#include "Sha256.h"
#include "SystemHidPlatform.h"
#include "Version.h"

namespace brenvo::flash {
namespace {

using namespace std::chrono_literals;

int ListDevices(const FlashOptions& options, FlashEnv& env, hid::IHidPlatform& platform) {
    const std::vector<ListedInterface> listed = ListInterfaces(platform);
    // With -q the "no device" line is the command's whole result and goes to standard output;
    // otherwise it is a message on standard error. The listing itself goes to standard output in
    // both cases.
    if (listed.empty()) {
        *(options.quiet ? env.out : env.err) << TOOL_NAME << ": no device present\n";
        return EXIT_NO_DEVICE;
    }
    for (const ListedInterface& entry : listed) {
        *env.out << DescribeInterface(entry) << '\n';
    }
    return EXIT_OK;
}

// The records of an image file's bytes (after its header, each without its length byte), as one
// run the way CMD_PROGRAM carries them.
Bytes RecordRun(const std::vector<std::uint8_t>& image) {
    Bytes records;
    // Each record is a length byte and that many bytes: after the header, 02 AA BB 01 CC gives AA
    // BB CC. A zero length adds nothing and still moves on by one, so the loop ends; a length
    // running past the end is cut to what is there.
    for (auto at = static_cast<std::size_t>(IMAGE_HEADER_SIZE); at < image.size();) {
        const std::size_t length = image[at];
        const std::size_t end = std::min(image.size(), at + 1 + length);
        records.insert(records.end(), image.begin() + static_cast<long>(at) + 1,
                       image.begin() + static_cast<long>(end));
        at = end;
    }
    return records;
}

// --sim-save-flash: what the run left in the simulated devices' flash, for a test to look at from
// outside the process.
void SaveSimulatedFlash(const FlashOptions& options, const FlashEnv& env) {
    // Without a bench there is nothing to save: a device made by env.makeSimDevice is not on one.
    if (options.simSaveFlash.empty() || !env.simBench) {
        return;
    }
    for (const auto& device : env.simBench->Devices()) {
        // With --port, the file of that device alone is written. A file is named after its
        // device's port, as PORT.bin.
        if (!options.port.empty() && device->Port() != options.port) {
            continue;
        }
        const std::vector<std::uint8_t> flash = device->Flash();
        std::ofstream out(std::filesystem::path(options.simSaveFlash) / (device->Port() + ".bin"),
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(flash.data()),
                  static_cast<std::streamsize>(flash.size()));
    }
}

// The system's HID platform, or under --simulate the simulated bench. Null, with `error`, when
// the simulated devices cannot be made as asked.
std::shared_ptr<hid::IHidPlatform> MakePlatform(const FlashOptions& options, FlashEnv& env,
                                                std::string& error) {
    // A platform handed in through env takes the place of the system's own.
    if (!options.simulate) {
        return env.platform ? env.platform : hid::MakeSystemHidPlatform();
    }
    sim::SimConfig config;
    config.timing =
        options.simulateRealistic ? sim::SimTiming::Realistic() : sim::SimTiming::Fast();
    config.faults = options.faults;
    config.startInBootloader = options.simInBootloader;
    if (options.simSerialWord1) {
        config.serialWord1 = *options.simSerialWord1;
    }
    // One device with no per-port faults and no preload can come from the caller's maker, which
    // takes a plain SimConfig. A bench already in env takes precedence, and the other cases need a
    // bench.
    if (options.simDevices == 1 && options.portFaults.empty() && options.simPreload.empty() &&
        env.makeSimDevice && !env.simBench) {
        env.simDevice = env.makeSimDevice(std::move(config));
        return env.simDevice;
    }
    // The preload goes through the same preparation as an image to flash, with default build
    // settings, and RecordRun then takes the length bytes out of its records.
    if (!options.simPreload.empty()) {
        const PreparedImage preload = PrepareImage(options.simPreload, {}, false);
        if (!preload.ok) {
            error = "--sim-preload: " + preload.error;
            return nullptr;
        }
        config.preloadRecords = RecordRun(preload.bytes);
    }
    sim::SimBenchConfig bench;
    bench.devices = options.simDevices;
    bench.seed = options.simSeed;
    bench.base = std::move(config);
    // Several devices come back in an order of their own; one alone keeps the plain timing.
    bench.delaySpread = options.simDevices == 1     ? 0ms
                        : options.simulateRealistic ? sim::DELAY_SPREAD_REALISTIC
                                                    : sim::DELAY_SPREAD_FAST;
    bench.faultsByPort = options.portFaults;
    // Checked before the bench is made. With two devices the ports BenchPort(1) and BenchPort(2)
    // exist, and a fault for another port is refused, since it could not fire.
    for (const auto& [port, faults] : options.portFaults) {
        bool onBench = false;
        for (int index = 1; index <= bench.devices; ++index) {
            onBench = onBench || sim::BenchPort(index) == port;
        }
        if (!onBench) {
            error = "--sim-fault " + port + "=...: no simulated device is on " + port;
            return nullptr;
        }
    }
    // A bench already in env is kept, so a later run with the same env meets the devices an
    // earlier one left; the configuration built above then has no effect on it.
    if (!env.simBench) {
        env.simBench = sim::CSimBench::Create(bench);
    }
    for (const auto& device : env.simBench->Devices()) {
        if (!device->PreloadAccepted()) {
            error = "--sim-preload: the simulated device does not take " + options.simPreload;
            return nullptr;
        }
    }
    // RunFlash asks this one device afterwards which faults fired: the one named by --port, else
    // the bench's first.
    env.simDevice = env.simBench->Device(options.port.empty() ? sim::BenchPort(1) : options.port);
    return env.simBench;
}

// Where the run's own result line goes: standard error beside the log, or alone on standard
// output with -q (unless standard output carries the JSON report).
std::ostream& ResultStream(const FlashOptions& options, FlashEnv& env) {
    // With -q and the JSON report on standard output, the result line goes to standard error, so
    // that it does not break into the JSON.
    return options.quiet && !options.JsonOnStdout() ? *env.out : *env.err;
}

// --events: its file, made (or emptied) before anything else, or standard output. Null, with the
// reason, when the file cannot be written; nothing is touched then.
std::unique_ptr<CEventStream> OpenEvents(const FlashOptions& options, FlashEnv& env,
                                         std::string& error) {
    const std::string& name = *options.eventsPath;
    if (name == "-") {
        return std::make_unique<CEventStream>(*env.out, env.outFailure);
    }
    std::error_code ec;
    // Tested before the file is opened, since opening empties it and the image would be lost. When
    // the comparison itself fails, as it can for a file that does not exist yet, the names count
    // as different.
    if (!options.image.empty() &&
        std::filesystem::equivalent(platform::PathFromName(name),
                                    platform::PathFromName(options.image), ec) &&
        !ec) {
        error = "it is the image file itself";
        return nullptr;
    }
    if (options.jsonPath && *options.jsonPath == name) {
        error = "it is the --json report's file too";
        return nullptr;
    }
    return CEventStream::OpenFile(name, error);
}

// The stream's last line on every way out: refusal, failure, interruption or success.
void EmitResult(CEventStream* events, int code, const std::string& status,
                const std::string& message) {
    if (events == nullptr) {
        return;
    }
    // The message may hold a path with bytes that are not UTF-8, which JSON text cannot carry as
    // they are.
    events->Emit("result",
                 {{"exit_code", code}, {"status", status}, {"message", Utf8OrEscaped(message)}});
}

void TellEventsFailure(const FlashOptions& options, const CEventStream* events, FlashEnv& env) {
    if (events != nullptr && !events->Failure().empty()) {
        *env.err << TOOL_NAME << ": the events could not be written to "
                 << EscapeControl(Utf8OrEscaped(*options.eventsPath)) << ": " << events->Failure()
                 << "; the run went on to its end regardless\n"
                 << std::flush;
    }
}

void WriteResult(const FlashOptions& options, FlashEnv& env, const std::string& message) {
    std::ostream& out = ResultStream(options, env);
    // The tool's name goes in front when the line shares standard error with other messages; on
    // standard output the message stands alone.
    if (&out == env.err) {
        out << TOOL_NAME << ": ";
    }
    out << message << '\n' << std::flush;
}

}  // namespace

int RunFlash(const std::vector<std::string>& args, FlashEnv& env) {
    const OptionsResult parsed = ParseFlashOptions(args, *env.out, *env.err);
    // Parsing can settle the run by itself; its exit code is then passed on before a log file or a
    // device is touched.
    if (!parsed.run) {
        return parsed.exitCode;
    }
    FlashOptions options = parsed.options;

    // The run's log file, first, so that it holds every way the run ends. --list only looks, and
    // keeps none.
    std::optional<ui::CRunLog> runLog;
    if (!options.list) {
        runLog.emplace(TOOL_NAME, VERSION_TEXT, args,
                       ui::RunLogSettings{!options.noLogFile, options.logDir});
        if (!runLog->Warning().empty()) {
            *env.err << TOOL_NAME << ": warning: " << runLog->Warning() << '\n';
        }
    }
    const auto logResult = [&](int code, const std::string& message) {
        if (runLog) {
            runLog->Result(message, code);
        }
    };

    std::unique_ptr<CEventStream> events;
    if (options.eventsPath) {
        std::string why;
        events = OpenEvents(options, env, why);
        // No stream exists to carry this refusal, so it goes to standard error and the log,
        // without the refuse helper below.
        if (!events) {
            *env.err << TOOL_NAME << ": cannot write the events to "
                     << EscapeControl(Utf8OrEscaped(*options.eventsPath)) << ": " << why << '\n';
            logResult(EXIT_USAGE, "cannot write the events to " +
                                      EscapeControl(Utf8OrEscaped(*options.eventsPath)) + ": " +
                                      why);
            return EXIT_USAGE;
        }
    }
    // A refusal before any device is touched ends the events too.
    const auto refuse = [&](int code, const std::string& message) {
        EmitResult(events.get(), code, StatusOfCode(code), message);
        TellEventsFailure(options, events.get(), env);
        logResult(code, message);
        return code;
    };

    // The report's file is made ready first, so a target that cannot be written costs no
    // flashing: only then is it a usage error.
    const bool jsonOnStdout = options.jsonPath && *options.jsonPath == "-";
    // Prepare runs now and Commit at the end; a run refused in between leaves without a Commit.
    CReportFile reportFile;
    if (options.jsonPath && !jsonOnStdout) {
        std::string why;
        const std::string eventsFile =
            options.eventsPath && *options.eventsPath != "-" ? *options.eventsPath : "";
        if (!reportFile.Prepare(*options.jsonPath, options.image, eventsFile, why)) {
            *env.err << TOOL_NAME << ": cannot write the report to "
                     << EscapeControl(Utf8OrEscaped(*options.jsonPath)) << ": " << why << '\n';
            return refuse(EXIT_USAGE, "cannot write the report to " +
                                          EscapeControl(*options.jsonPath) + ": " + why);
        }
    }

    std::string platformError;
    std::shared_ptr<hid::IHidPlatform> platform = MakePlatform(options, env, platformError);
    if (!platform) {
        *env.err << TOOL_NAME << ": " << platformError << '\n';
        return refuse(EXIT_USAGE, platformError);
    }
    if (options.list) {
        return ListDevices(options, env, *platform);
    }

    RunRecord record;
    record.toolName = TOOL_NAME;
    record.toolVersion = VERSION_TEXT;
    record.logFile = runLog ? runLog->Path() : std::nullopt;
    // `shown`, when given, is written in place of the message. Whatever fails to be written
    // now, the run's own exit code stands: the device is as the run left it, and the code says
    // how; the failed output is told on standard error.
    const auto finish = [&](int code, const std::string& message, const std::string& shown = {}) {
        // The order matters. RunStatus reads the record, so code and message go in first; the
        // result line is written before standard output is tested, so that its failure counts as
        // well; and the output failure is in the record before ReportText reads it.
        record.exitCode = code;
        record.message = message;
        WriteResult(options, env, shown.empty() ? message : shown);
        EmitResult(events.get(), code, RunStatus(record), message);
        logResult(code, message);
        if (!*env.out) {
            const std::string why = env.outFailure ? env.outFailure() : std::string();
            record.outputFailure =
                "standard output could not be written" + (why.empty() ? "" : ": " + why);
        }
        if (options.jsonPath) {
            const std::string text = ReportText(record);
            std::string why;
            if (jsonOnStdout) {
                *env.out << text << std::flush;
            } else if (!reportFile.Commit(text, why)) {
                *env.err << TOOL_NAME << ": the report could not be written to "
                         << EscapeControl(Utf8OrEscaped(*options.jsonPath)) << ": " << why << '\n';
            }
        }
        if (record.outputFailure) {
            *env.err << TOOL_NAME << ": " << *record.outputFailure
                     << "; the run went on to its end regardless\n";
        }
        TellEventsFailure(options, events.get(), env);
        env.err->flush();
        return code;
    };

    // Flashing a device nobody chose is worse than asking: with several present, the run needs
    // --port or --all.
    if (!options.all && options.port.empty()) {
        const std::vector<PresentDevice> present = PresentDevices(*platform);
        // One device or none goes on: with none, the session waits for one to appear.
        if (present.size() > 1) {
            return finish(EXIT_USAGE, "several devices are present (" + DeviceNames(present) +
                                          "): choose one with --port PORT, or flash them all "
                                          "with --all");
        }
    }

    std::optional<PreparedImage> image;
    if (!options.image.empty()) {
        // Prepared before the session starts, so a bad image ends the run while the device has not
        // yet been sent into its bootloader.
        image = PrepareImage(options.image, options.build, options.hexOptionsGiven);
        for (const std::string& warning : image->warnings) {
            *env.err << TOOL_NAME << ": warning: " << warning << '\n';
        }
        if (!image->ok) {
            return finish(image->usageError ? EXIT_USAGE : EXIT_IMAGE, image->error);
        }
        // PrepareImage is not given the interrupt flag, so a stop asked for meanwhile is noticed
        // here.
        if (env.interrupted != nullptr && env.interrupted->load()) {
            return finish(EXIT_INTERRUPTED, "interrupted while reading the image");
        }
        const std::optional<std::string> digest = Sha256Hex(image->bytes);
        if (!digest) {
            return finish(EXIT_IMAGE, "cannot compute the image's SHA-256");
        }
        record.image = ImageRecord{options.image,
                                   *digest,
                                   image->report.recordCount,
                                   image->report.verifyAddress,
                                   image->report.verifyLength,
                                   image->report.imageCrc};
    }

    // This branch ends the run without finish: its report lists the devices with their own
    // results, while the run record describes a single one.
    if (options.all) {
        AllDevicesRun all;
        all.options = &options;
        all.args = args;
        // The children run this same program: env can name its path, and otherwise the running
        // program's own path is looked up.
        all.program = env.program.empty() ? platform::ProgramPath() : env.program;
        all.image = record.image;
        // Standard output is left to the JSON when the report goes there, so the log moves to
        // standard error.
        all.log = options.JsonOnStdout() ? env.err : env.out;
        all.events = events.get();
        all.err = env.err;
        all.errIsTerminal = env.errIsTerminal;
        all.interrupted = env.interrupted;
        all.runLog = runLog && runLog->IsOpen() ? &*runLog : nullptr;
        AllDevicesResult done = RunAllDevices(*platform, all);
        WriteResult(options, env, done.message);
        logResult(done.exitCode, done.message);
        EmitResult(events.get(), done.exitCode, done.status, done.message);
        if (options.jsonPath) {
            nlohmann::ordered_json report;
            report["tool"] = {{"name", TOOL_NAME}, {"version", VERSION_TEXT}};
            report["devices"] = std::move(done.devices);
            report["result"] = {
                {"exit_code", done.exitCode}, {"status", done.status}, {"message", done.message}};
            report["log_file"] = record.logFile ? nlohmann::ordered_json(*record.logFile)
                                                : nlohmann::ordered_json(nullptr);
            // The replace handler puts the replacement character in place of invalid UTF-8, where
            // the default one would throw and lose the report after the devices were flashed.
            const std::string text =
                report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
            std::string why;
            if (jsonOnStdout) {
                *env.out << text << std::flush;
            } else if (!reportFile.Commit(text, why)) {
                *env.err << TOOL_NAME << ": the report could not be written to "
                         << EscapeControl(Utf8OrEscaped(*options.jsonPath)) << ": " << why << '\n';
            }
        }
        TellEventsFailure(options, events.get(), env);
        return done.exitCode;
    }

    // The engine's trace hook: the reports for --trace, and always the replies it dropped.
    auto trace = std::make_shared<CTraceLog>(options.trace);
    // The session gets a pointer to this, so it must outlive the block below. With -q it stays
    // empty, and the session gets no log, progress or trace stream.
    std::optional<CProgressDisplay> progress;
    SessionOutput output;
    output.events = events.get();
    if (!options.quiet) {
        progress.emplace(*env.err, env.errIsTerminal);
        output.log = options.JsonOnStdout() ? env.err : env.out;
        output.progress = &*progress;
        output.trace = env.err;
    }

    int code = EXIT_OK;
    std::string message;
    std::vector<std::string> infoLines;
    {
        // The block ends the session before the faults are read and the simulated flash is saved;
        // what is needed from it is copied out first.
        CFlashSession session(options, image ? &*image : nullptr, platform, output, trace,
                              env.interrupted, record);
        session.SetRunLog(runLog && runLog->IsOpen() ? &*runLog : nullptr);
        code = session.Run();
        message = session.Message();
        infoLines = session.InfoLines();
        env.enabledButtons = session.EnabledButtons();
        env.windowClosed = session.WindowClosed();
        if (record.device.path && !session.DevicePort().empty()) {
            record.device.port = session.DevicePort();
        }
    }
    // A fault asked for that never came proves nothing: the run says so rather than pass for a
    // test of it.
    if (env.simDevice) {
        const std::vector<bool> fired = env.simDevice->FaultsFired();
        // Faults and their texts are paired by position. The exit code is left as it was; the
        // message alone tells of a fault that did not fire.
        for (std::size_t i = 0; i < fired.size() && i < options.faultTexts.size(); ++i) {
            if (!fired[i]) {
                message += "; --sim-fault " + options.faultTexts[i] + " never fired";
            }
        }
    }
    SaveSimulatedFlash(options, env);
    // The lines become finish's shown text, while the record, the log and the events keep the
    // message. Without a version reply there are no lines, and finish shows the message instead.
    if (options.info && options.quiet && code == EXIT_OK) {
        // --info's result is the device itself.
        std::string lines;
        for (const std::string& line : infoLines) {
            lines += (lines.empty() ? "" : "\n") + line;
        }
        return finish(code, message, lines);
    }
    return finish(code, message);
}

}  // namespace brenvo::flash
