#include "FlashCommand.h"

#include <fstream>

#include "ReportFile.h"

#include "DeviceList.h"
#include "ExitCodes.h"
#include "FlashOptions.h"
#include "FlashSession.h"
#include "Sha256.h"
#include "SystemHidPlatform.h"
#include "Version.h"

namespace brenvo::flash {
namespace {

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

std::shared_ptr<hid::IHidPlatform> MakePlatform(const FlashOptions& options, FlashEnv& env) {
    if (!options.simulate) {
        return env.platform ? env.platform : hid::MakeSystemHidPlatform();
    }
    sim::SimConfig config;
    config.timing =
        options.simulateRealistic ? sim::SimTiming::Realistic() : sim::SimTiming::Fast();
    config.faults = options.faults;
    env.simDevice = env.makeSimDevice ? env.makeSimDevice(std::move(config))
                                      : sim::CSimDevice::Create(std::move(config));
    return env.simDevice;
}

// Where the run's own result line goes: standard error beside the log, or alone on standard
// output with -q (unless standard output carries the JSON report).
std::ostream& ResultStream(const FlashOptions& options, FlashEnv& env) {
    const bool jsonOnStdout = options.jsonPath && *options.jsonPath == "-";
    return options.quiet && !jsonOnStdout ? *env.out : *env.err;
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
    const FlashOptions& options = parsed.options;

    // The report's file is made ready first, so a target that cannot be written costs no
    // flashing: only then is it a usage error.
    const bool jsonOnStdout = options.jsonPath && *options.jsonPath == "-";
    CReportFile reportFile;
    if (options.jsonPath && !jsonOnStdout) {
        std::string why;
        if (!reportFile.Prepare(*options.jsonPath, options.image, why)) {
            *env.err << TOOL_NAME << ": cannot write the report to "
                     << Utf8OrEscaped(*options.jsonPath) << ": " << why << '\n';
            return EXIT_USAGE;
        }
    }

    std::shared_ptr<hid::IHidPlatform> platform = MakePlatform(options, env);
    if (options.list) {
        return ListDevices(options, env, *platform);
    }

    RunRecord record;
    record.toolName = TOOL_NAME;
    record.toolVersion = VERSION_TEXT;
    // `shown`, when given, is written in place of the message. Whatever fails to be written
    // now, the run's own exit code stands: the device is as the run left it, and the code says
    // how; the failed output is told on standard error.
    const auto finish = [&](int code, const std::string& message, const std::string& shown = {}) {
        record.exitCode = code;
        record.message = message;
        WriteResult(options, env, shown.empty() ? message : shown);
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
                         << Utf8OrEscaped(*options.jsonPath) << ": " << why << '\n';
            }
        }
        if (record.outputFailure) {
            *env.err << TOOL_NAME << ": " << *record.outputFailure
                     << "; the run went on to its end regardless\n";
        }
        env.err->flush();
        return code;
    };

    std::optional<PreparedImage> image;
    if (!options.image.empty()) {
        image = PrepareImage(options.image, options.build, options.hexOptionsGiven);
        for (const std::string& warning : image->warnings) {
            *env.err << TOOL_NAME << ": warning: " << warning << '\n';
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

    // The engine's trace hook: the reports for --trace, and always the replies it dropped.
    auto trace = std::make_shared<CTraceLog>(options.trace);
    std::optional<CProgressDisplay> progress;
    SessionOutput output;
    if (!options.quiet) {
        progress.emplace(*env.err, env.errIsTerminal);
        output.log = jsonOnStdout ? env.err : env.out;
        output.progress = &*progress;
        output.trace = env.err;
    }

    int code = EXIT_OK;
    std::string message;
    std::vector<std::string> infoLines;
    {
        CFlashSession session(options, image ? &*image : nullptr, platform, output, trace,
                              env.interrupted, record);
        code = session.Run();
        message = session.Message();
        infoLines = session.InfoLines();
        env.enabledButtons = session.EnabledButtons();
        env.windowClosed = session.WindowClosed();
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
