// The parse that every program of the loader runs over its command line: CLI11 with the words
// taken in order, --help and --version printed and ended with 0, a wrong command line said on
// standard error and ended with the program's usage code.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace brenvo::flash {

// Empty when the run goes on; otherwise the exit code the program ends with.
inline std::optional<int> ParseCommandLine(CLI::App& app, const std::vector<std::string>& args,
                                           std::ostream& out, std::ostream& err, int usageCode) {
    try {
        // CLI11 takes the words last first.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e, out, err);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        return usageCode;
    }
    return std::nullopt;
}

}  // namespace brenvo::flash
