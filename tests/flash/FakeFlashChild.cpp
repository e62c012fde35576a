// Stands in for brenvo-flash as a child of --all, for the tests of what the parent makes of a
// child: it takes the child's options (--port PORT --json REPORT) and, as "--fake=MODE" says,
// writes a report of its own making and ends with a code of its own choosing.
//   good            a report of success for the image "--sha=HEX", exit 0
//   no-report       no report, exit 0
//   disagree        a report of success, exit 4
//   report-failed   a report of failure (1), exit 0
//   other-image     a report of success for other bytes than "--sha=HEX", exit 0
//   ignore-stop     no report; ignores SIGTERM and waits for a minute (POSIX)
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "Arguments.h"
#include "FileNames.h"

namespace {

void WriteReport(const std::string& path, int code, const std::string& sha256) {
    nlohmann::ordered_json report;
    report["image"] = {{"path", "image.bin"}, {"sha256", sha256}};
    report["device"] = {{"path", "/fake"}, {"port", nullptr}, {"serial", nullptr}};
    report["operations"] = nlohmann::ordered_json::array();
    report["result"] = {{"exit_code", code},
                        {"status", code == 0 ? "success" : "failed"},
                        {"message", code == 0 ? "success" : "it failed"}};
    report["log_file"] = nullptr;
    std::ofstream(brenvo::platform::PathFromName(path)) << report.dump(2) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args = brenvo::platform::ProgramArguments(argc, argv);
    std::string mode;
    std::string sha256;
    std::string report;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].rfind("--fake=", 0) == 0) {
            mode = args[i].substr(7);
        } else if (args[i].rfind("--sha=", 0) == 0) {
            sha256 = args[i].substr(6);
        } else if (args[i] == "--json" && i + 1 < args.size()) {
            report = args[++i];
        }
    }
    if (mode == "good") {
        WriteReport(report, 0, sha256);
        return 0;
    }
    if (mode == "no-report") {
        return 0;
    }
    if (mode == "disagree") {
        WriteReport(report, 0, sha256);
        return 4;
    }
    if (mode == "report-failed") {
        WriteReport(report, 1, sha256);
        return 0;
    }
    if (mode == "other-image") {
        WriteReport(report, 0, std::string(sha256.size(), '0'));
        return 0;
    }
    if (mode == "ignore-stop") {
        std::signal(SIGTERM, SIG_IGN);
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    return 2;
}
