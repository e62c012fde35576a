#include "FlashCommand.h"

#include <fstream>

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

    // The report file is opened first, so a path that cannot be written costs no flashing.
    std::ofstream jsonFile;
    std::ostream* json = nullptr;
    if (options.jsonPath) {
        if (*options.jsonPath == "-") {
            json = env.out;
        } else {
            jsonFile.open(*options.jsonPath, std::ios::trunc);
            if (!jsonFile) {
                *env.err << TOOL_NAME << ": cannot write the report to " << *options.jsonPath
                         << '\n';
                return EXIT_USAGE;
            }
            json = &jsonFile;
        }
    }

    std::shared_ptr<hid::IHidPlatform> platform = MakePlatform(options, env);
    if (options.list) {
        return ListDevices(options, env, *platform);
    }

    RunRecord record;
    record.toolName = TOOL_NAME;
    record.toolVersion = VERSION_TEXT;
    // `shown`, when given, is written in place of the message.
    const auto finish = [&](int code, const std::string& message, const std::string& shown = {}) {
        record.exitCode = code;
        record.message = message;
        WriteResult(options, env, shown.empty() ? message : shown);
        if (json != nullptr) {
            *json << ReportJson(record).dump(2) << '\n' << std::flush;
            if (!*json) {
                *env.err << TOOL_NAME << ": cannot write the report to " << *options.jsonPath
                         << '\n';
                return code == EXIT_OK ? static_cast<int>(EXIT_USAGE) : code;
            }
        }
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

    std::shared_ptr<CTraceLog> trace;
    if (options.trace) {
        trace = std::make_shared<CTraceLog>();
        platform = MakeTracingPlatform(platform, trace);
    }
    const bool jsonOnStdout = options.jsonPath && *options.jsonPath == "-";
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
