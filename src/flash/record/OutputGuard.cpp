/*
 * Finds out whether a run would write over one of its own inputs or send two outputs into the same
 * file. RunOutputs() and RunInputs() list the files that the options name, and FindClash()
 * compares them pairwise through SameFile(), which looks at the files behind the names and not at
 * the spelling. The first clash found is returned with the words for a message; the files
 * themselves are not opened or changed here.
 */
#include "OutputGuard.h"

#include <filesystem>
#include <system_error>

#include "EscapeText.h"
#include "FileNames.h"
#include "FlashReport.h"
#include "SimBench.h"

namespace brenvo::flash {
namespace {

namespace fs = std::filesystem;

// More links in a row than this are a loop: the name is compared as it stands.
constexpr int MAX_LINKS = 40;

// Where a file that is not there yet would be made: its folder's links resolved, and a link under
// its own name that leads nowhere (a write through it makes the file it names) followed.
fs::path WouldBeMade(fs::path path) {
    std::error_code ec;
    // symlink_status() looks at the link itself; status() would follow it and never report a link.
    for (int links = 0; links < MAX_LINKS && fs::is_symlink(fs::symlink_status(path, ec));
         ++links) {
        const fs::path target = fs::read_symlink(path, ec);
        if (ec) {
            break;
        }
        // A relative target counts from the link's own folder, not the working directory:
        // /tmp/a/out leading to ../b/r.json gives /tmp/a/../b/r.json, which weakly_canonical()
        // tidies below.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    // Absolute first: a relative name none of whose parts exists would stay relative.
    const fs::path absolute = fs::absolute(path, ec);
    const fs::path resolved = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal() : resolved;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

bool SameFile(const fs::path& a, const fs::path& b) {
    const bool aThere = Exists(a);
    // A file that is there and one that is not cannot be the same. A link leading nowhere counts
    // as not there, because Exists() follows links, and so reaches WouldBeMade().
    if (aThere != Exists(b)) {
        return false;
    }
    if (aThere) {
        std::error_code ec;
        // Compares the files themselves, so two hard links to one file match although their paths
        // differ.
        return fs::equivalent(a, b, ec) && !ec;
    }
    return WouldBeMade(a) == WouldBeMade(b);
}

bool IsCharacterDevice(const fs::path& path) {
    std::error_code ec;
    return fs::is_character_file(fs::status(path, ec));
}

std::string Shown(const std::string& name) {
    return EscapeControl(Utf8OrEscaped(name));
}

}  // namespace

std::vector<RunFile> RunOutputs(const FlashOptions& options,
                                const std::optional<std::string>& logFile) {
    std::vector<RunFile> outputs;
    // "-" means standard output, which is no file to compare.
    if (options.jsonPath && *options.jsonPath != "-") {
        outputs.push_back({*options.jsonPath, "the report", "the --json report's file too"});
    }
    if (options.eventsPath && *options.eventsPath != "-") {
        outputs.push_back({*options.eventsPath, "the events", "the --events file too"});
    }
    if (options.simulate && !options.simSaveFlash.empty()) {
        std::vector<std::string> ports;
        if (!options.port.empty()) {
            // A chosen port means a single flash file; otherwise there is one for each simulated
            // device, numbered from 1.
            ports.push_back(options.port);
        } else {
            for (int index = 1; index <= options.simDevices; ++index) {
                ports.push_back(sim::BenchPort(index));
            }
        }
        for (const std::string& port : ports) {
            const fs::path file = platform::PathFromName(options.simSaveFlash) / (port + ".bin");
            outputs.push_back({platform::NameFromPath(file), port + "'s flash",
                               "where --sim-save-flash writes " + port + "'s flash"});
        }
    }
    if (logFile) {
        outputs.push_back({*logFile, "the log", "this run's log file"});
    }
    return outputs;
}

std::vector<RunFile> RunInputs(const FlashOptions& options) {
    std::vector<RunFile> inputs;
    if (!options.image.empty()) {
        // The second text stays empty because FindClash() takes only the name and the last text
        // from an input.
        inputs.push_back({options.image, "", "the image file itself"});
    }
    if (!options.simPreload.empty()) {
        inputs.push_back({options.simPreload, "", "the --sim-preload image"});
    }
    return inputs;
}

std::optional<Clash> FindClash(const std::vector<RunFile>& outputs,
                               const std::vector<RunFile>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const fs::path path = platform::PathFromName(outputs[i].name);
        for (const RunFile& input : inputs) {
            if (SameFile(path, platform::PathFromName(input.name))) {
                return Clash{outputs[i].writing, Shown(outputs[i].name), input.itIs};
            }
        }
        // Several outputs may share a device such as /dev/null, as nothing there gets overwritten.
        // The inputs are compared before this, so a device that is also an input still clashes.
        if (IsCharacterDevice(path)) {
            continue;
        }
        // Starting after i meets each pair once and never compares an output with itself. The
        // earlier output is the one named as writing, so the order in RunOutputs() shapes the
        // message: the report clashes with "this run's log file", not the other way round.
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (SameFile(path, platform::PathFromName(outputs[j].name))) {
                return Clash{outputs[i].writing, Shown(outputs[i].name), outputs[j].itIs};
            }
        }
    }
    return std::nullopt;
}

}  // namespace brenvo::flash
