#include "FlashCommand.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "AllDevices.h"
#include "Arguments.h"
#include "EventStream.h"
#include "OutputGuard.h"
#include "ReaderWait.h"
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
#include "WriteAll.h"

namespace brenvo::flash {
namespace {

using namespace std::chrono_literals;

int ListDevices(const FlashOptions& options, FlashEnv& env, hid::IHidPlatform& platform) {
    const std::vector<ListedInterface> listed = ListInterfaces(platform);
    if (listed.empty()) {
        *(options.quiet ? env.out : env.err) << TOOL_NAME << ": no device present\n";
        return EXIT_NO_DEVICE;
    }
    for (const ListedInterface& entry : listed) {
        *env.out << DescribeInterface(entry) << '\n';
    }
    return EXIT_OK;
}

// --sim-save-flash: what the run left in the simulated devices' flash, for a test to look at from
// outside the process.
void SaveSimulatedFlash(const FlashOptions& options, const FlashEnv& env) {
    if (options.simSaveFlash.empty() || !env.simBench) {
        return;
    }
    for (const auto& device : env.simBench->Devices()) {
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
    if (options.simDevices == 1 && options.portFaults.empty() && options.simPreload.empty() &&
        options.simAppearAtHandOver.empty() && env.makeSimDevice && !env.simBench) {
        env.simDevice = env.makeSimDevice(std::move(config));
        return env.simDevice;
    }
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
    bench.appearAtHandOver = {options.simAppearAtHandOver.begin(),
                              options.simAppearAtHandOver.end()};
    for (const std::string& port : bench.appearAtHandOver) {
        bool onBench = false;
        for (int index = 1; index <= bench.devices; ++index) {
            onBench = onBench || sim::BenchPort(index) == port;
        }
        if (!onBench) {
            error = "--sim-appears-at-hand-over " + port + ": no simulated device is on " + port;
            return nullptr;
        }
    }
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
    if (!env.simBench) {
        env.simBench = sim::CSimBench::Create(bench);
    }
    for (const auto& device : env.simBench->Devices()) {
        if (!device->PreloadAccepted()) {
            error = "--sim-preload: the simulated device does not take " + options.simPreload;
            return nullptr;
        }
    }
    env.simDevice = env.simBench->Device(options.port.empty() ? sim::BenchPort(1) : options.port);
    return env.simBench;
}

// Where the run's own result line goes: standard error beside the log, or alone on standard
// output with -q (unless standard output carries the JSON report).
std::ostream& ResultStream(const FlashOptions& options, FlashEnv& env) {
    return options.quiet && !options.JsonOnStdout() ? *env.out : *env.err;
}

std::string Shown(const std::string& name) {
    return EscapeControl(Utf8OrEscaped(name));
}

// --events: its file, emptied only now that every file of the run was checked against the others
// (OutputGuard), or standard output. Null, with how the open ended and why, when it cannot be
// written; nothing is touched then.
std::unique_ptr<CEventStream> OpenEvents(const FlashOptions& options, FlashEnv& env,
                                         platform::OpenOutcome& outcome, std::string& error) {
    const std::string& name = *options.eventsPath;
    if (name == "-") {
        outcome = platform::OpenOutcome::OPENED;
        return std::make_unique<CEventStream>(*env.out, env.outFailure);
    }
    std::unique_ptr<CEventStream> events;
    outcome = OpenWhenRead(
        options.waitSeconds, *env.err, env.interrupted, "the events'", name,
        [&](std::chrono::milliseconds patience, std::string& why) {
            platform::OpenOutcome opened = platform::OpenOutcome::FAILED;
            events = CEventStream::OpenFile(name, why, patience, env.interrupted, &opened);
            return opened;
        },
        error);
    return events;
}

// The stream's last line on every way out: refusal, failure, interruption or success.
void EmitResult(CEventStream* events, int code, const std::string& status,
                const std::string& message) {
    if (events == nullptr) {
        return;
    }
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
    if (&out == env.err) {
        out << TOOL_NAME << ": ";
    }
    out << message << '\n' << std::flush;
}

}  // namespace

int RunFlash(const std::vector<std::string>& args, FlashEnv& env) {
    const OptionsResult parsed = ParseFlashOptions(args, *env.out, *env.err);
    if (!parsed.run) {
        return parsed.exitCode;
    }
    FlashOptions options = parsed.options;

    // The run's log file, first, so that it holds every way the run ends. --list only looks, and
    // keeps none.
    std::optional<ui::CRunLog> runLog;
    if (!options.list) {
        // A line the file cannot take is told on standard error and in the report, at the end.
        runLog.emplace(TOOL_NAME, VERSION_TEXT, args,
                       ui::RunLogSettings{!options.noLogFile, options.logDir, false});
        if (!runLog->Warning().empty()) {
            *env.err << TOOL_NAME << ": warning: " << runLog->Warning() << '\n';
        }
    }
    const auto logResult = [&](int code, const std::string& message) {
        if (runLog) {
            runLog->Result(message, code);
        }
    };

    // Every file the run writes is held against the others and the files it reads before any is
    // opened for writing: a refusal empties nothing. (The log file is made before, always new.)
    if (const std::optional<Clash> clash = FindClash(
            RunOutputs(options, runLog ? runLog->Path() : std::nullopt), RunInputs(options))) {
        *env.err << TOOL_NAME << ": " << clash->Text() << '\n';
        logResult(EXIT_USAGE, clash->Text());
        return EXIT_USAGE;
    }

    std::unique_ptr<CEventStream> events;
    if (options.eventsPath) {
        std::string why;
        platform::OpenOutcome outcome = platform::OpenOutcome::FAILED;
        events = OpenEvents(options, env, outcome, why);
        if (outcome == platform::OpenOutcome::INTERRUPTED) {
            const std::string message = "interrupted while waiting for a reader of the events";
            *env.err << TOOL_NAME << ": " << message << '\n';
            logResult(EXIT_INTERRUPTED, message);
            return EXIT_INTERRUPTED;
        }
        if (!events) {
            const std::string message =
                "cannot write the events to " + Shown(*options.eventsPath) + ": " + why;
            *env.err << TOOL_NAME << ": " << message << '\n';
            logResult(EXIT_USAGE, message);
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
    CReportFile reportFile;
    if (options.jsonPath && !jsonOnStdout) {
        std::string why;
        if (!reportFile.Prepare(*options.jsonPath, why)) {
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

    // The report's FIFO, opened once the run's end is known and before anything tells it: an
    // interruption while waiting for its reader is then the run's end, told the same everywhere.
    // A report that finds no reader is lost, and the run's own exit code stands.
    std::string reportWhy;
    const auto openReport = [&](int& code, std::string& message) {
        if (!options.jsonPath || jsonOnStdout) {
            return platform::OpenOutcome::OPENED;
        }
        const platform::OpenOutcome outcome = OpenWhenRead(
            options.waitSeconds, *env.err, env.interrupted, "the report's", *options.jsonPath,
            [&](std::chrono::milliseconds patience, std::string& why) {
                return reportFile.Open(patience, env.interrupted, why);
            },
            reportWhy);
        if (outcome == platform::OpenOutcome::INTERRUPTED) {
            code = EXIT_INTERRUPTED;
            message = "interrupted while waiting for a reader of the report (" + message + ")";
        }
        return outcome;
    };
    const auto writeReport = [&](platform::OpenOutcome opened, const std::string& text) {
        std::string why = reportWhy;
        if (jsonOnStdout) {
            *env.out << text << std::flush;
        } else if (opened != platform::OpenOutcome::OPENED || !reportFile.Commit(text, why)) {
            *env.err << TOOL_NAME << ": the report could not be written to "
                     << Shown(*options.jsonPath) << ": " << why << '\n';
        }
    };
    // After the run's last line: a log file that could not take every line says so once.
    const auto logFileError = [&]() -> std::optional<std::string> {
        if (!runLog || runLog->WriteError().empty()) {
            return std::nullopt;
        }
        *env.err << TOOL_NAME << ": warning: the log file " << Shown(runLog->Path().value_or(""))
                 << " is incomplete: " << runLog->WriteError() << '\n';
        return "incomplete: " + runLog->WriteError();
    };

    RunRecord record;
    record.toolName = TOOL_NAME;
    record.toolVersion = VERSION_TEXT;
    record.logFile = runLog ? runLog->Path() : std::nullopt;
    // `shown`, when given, is written in place of the message. Whatever fails to be written
    // now, the run's own exit code stands: the device is as the run left it, and the code says
    // how; the failed output is told on standard error.
    const auto finish = [&](int code, std::string message, std::string shown = {}) {
        const platform::OpenOutcome reportOpened = openReport(code, message);
        if (code == EXIT_INTERRUPTED) {
            shown.clear();
        }
        record.exitCode = code;
        record.message = message;
        WriteResult(options, env, shown.empty() ? message : shown);
        EmitResult(events.get(), code, RunStatus(record), message);
        logResult(code, message);
        record.logFileError = logFileError();
        if (!*env.out) {
            const std::string why = env.outFailure ? env.outFailure() : std::string();
            record.outputFailure =
                "standard output could not be written" + (why.empty() ? "" : ": " + why);
        }
        if (options.jsonPath) {
            writeReport(reportOpened, ReportText(record));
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
        if (present.size() > 1) {
            return finish(EXIT_USAGE, "several devices are present (" + DeviceNames(present) +
                                          "): choose one with --port PORT, or flash them all "
                                          "with --all");
        }
    }

    std::optional<PreparedImage> image;
    if (!options.image.empty()) {
        image = PrepareImage(options.image, options.build, options.hexOptionsGiven);
        // A good image's warnings are lines of the core's log, once it loads the image; said here
        // only where that log will not show them (a refused image, -q).
        if (!image->ok || options.quiet) {
            for (const std::string& warning : image->warnings) {
                *env.err << TOOL_NAME << ": warning: " << warning << '\n';
            }
        }
        if (!image->ok) {
            return finish(image->usageError ? EXIT_USAGE : EXIT_IMAGE, image->error);
        }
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

    if (options.all) {
        AllDevicesRun all;
        all.options = &options;
        all.args = args;
        all.program = env.program.empty() ? platform::ProgramPath() : env.program;
        all.image = record.image;
        all.log = options.JsonOnStdout() ? env.err : env.out;
        all.events = events.get();
        all.err = env.err;
        all.errIsTerminal = env.errIsTerminal;
        all.interrupted = env.interrupted;
        all.runLog = runLog && runLog->IsOpen() ? &*runLog : nullptr;
        AllDevicesResult done = RunAllDevices(*platform, all);
        const platform::OpenOutcome reportOpened = openReport(done.exitCode, done.message);
        WriteResult(options, env, done.message);
        logResult(done.exitCode, done.message);
        EmitResult(events.get(), done.exitCode, done.status, done.message);
        const std::optional<std::string> logError = logFileError();
        if (options.jsonPath) {
            nlohmann::ordered_json report;
            report["tool"] = {{"name", TOOL_NAME}, {"version", VERSION_TEXT}};
            report["devices"] = std::move(done.devices);
            report["result"] = {
                {"exit_code", done.exitCode}, {"status", done.status}, {"message", done.message}};
            report["log_file"] = record.logFile ? nlohmann::ordered_json(*record.logFile)
                                                : nlohmann::ordered_json(nullptr);
            report["log_file_error"] =
                logError ? nlohmann::ordered_json(*logError) : nlohmann::ordered_json(nullptr);
            writeReport(
                reportOpened,
                report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                    "\n");
        }
        TellEventsFailure(options, events.get(), env);
        return done.exitCode;
    }

    // The engine's trace hook: the reports for --trace, and always the replies it dropped.
    auto trace = std::make_shared<CTraceLog>(options.trace);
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
        for (std::size_t i = 0; i < fired.size() && i < options.faultTexts.size(); ++i) {
            if (!fired[i]) {
                message += "; --sim-fault " + options.faultTexts[i] + " never fired";
            }
        }
    }
    SaveSimulatedFlash(options, env);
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
