#include "AllDevices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "ChildProcess.h"
#include "DeviceList.h"
#include "ExitCodes.h"
#include "FileNames.h"
#include "RunStatus.h"
#include "TempFile.h"

namespace brenvo::flash {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;

constexpr auto PRESENCE_POLL = 300ms;
constexpr auto OUTPUT_POLL = 100ms;
constexpr const char* END_OF_OPTIONS = "--";

struct ChildLine {
    std::size_t device;
    bool fromStderr;
    std::string text;
};

// What the children write, in the order it came, from their reader threads to this one.
class LineQueue {
public:
    void Push(ChildLine line) {
        {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(std::move(line));
        }
        m_ready.notify_one();
    }
    std::deque<ChildLine> Take(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_for(lock, wait, [this] { return !m_lines.empty(); });
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<ChildLine> m_lines;
};

struct Device {
    PresentDevice present;
    std::unique_ptr<platform::CTempFile> reportFile;
    std::unique_ptr<IChildProcess> child;
    std::optional<ChildEnd> end;
    SteadyClock::time_point started;
    std::chrono::duration<double> took{0};
    std::string status;  // its last line on standard error
    Json report;
    int code = EXIT_OPERATION_FAILED;
    std::string message;
    bool concluded = false;
    // --events: the file the child writes its events into, how much of it was passed on, and a
    // line the child has not finished yet.
    std::unique_ptr<platform::CTempFile> eventsFile;
    std::uintmax_t eventsRead = 0;
    std::string eventsPending;
};

// The status lines, one per device, redrawn in place on a terminal.
class StatusBlock {
public:
    StatusBlock(std::ostream& out, const std::vector<Device>& devices, std::size_t width)
        : m_out(out), m_devices(devices), m_width(width) {}
    void Draw() {
        Wipe();
        for (const Device& device : m_devices) {
            std::string name = device.present.Name();
            name.resize(std::max(m_width, name.size()), ' ');
            m_out << name << "  " << device.status << "\x1b[K\n";
        }
        m_out << std::flush;
        m_drawn = m_devices.size();
    }
    void Wipe() {
        if (m_drawn > 0) {
            m_out << "\r\x1b[" << m_drawn << "A\x1b[J" << std::flush;
            m_drawn = 0;
        }
    }

private:
    std::ostream& m_out;
    const std::vector<Device>& m_devices;
    std::size_t m_width;
    std::size_t m_drawn = 0;
};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

std::string SerialText(const Json& report) {
    const Json* serial = report.contains("device") && report["device"].contains("serial")
                             ? &report["device"]["serial"]
                             : nullptr;
    if (serial == nullptr || !serial->is_array() || serial->size() != 2) {
        return "-";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%x-%x", (*serial)[0].get<unsigned>(),
                  (*serial)[1].get<unsigned>());
    return text;
}

// A report for a child that left none (it could not be started, or it died).
Json MissingReport(const Device& device) {
    Json report;
    report["image"] = nullptr;
    report["device"] = {
        {"path", nullptr},
        {"port", device.present.port.empty() ? Json(nullptr) : Json(device.present.port)},
        {"serial", nullptr},
        {"bootloader_version", nullptr}};
    report["operations"] = Json::array();
    report["result"] = {
        {"exit_code", device.code}, {"status", "failed"}, {"message", device.message}};
    report["log_file"] = nullptr;
    report["log_file_error"] = nullptr;
    return report;
}

bool IsStopSignal(int signal) {
#ifdef _WIN32
    (void)signal;
    return false;
#else
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
#endif
}

// Why a child that was asked to stop ended without its say: it was stopped, not failed. Empty
// when the run was not interrupted or the child ended otherwise.
std::string StoppedEnd(const ChildEnd& end, bool interrupted) {
    if (!interrupted) {
        return {};
    }
    if (end.killedAfterStop) {
        return "interrupted: it had not stopped " + std::to_string(CHILD_STOP_GRACE.count()) +
               " s after it was asked to, and was killed";
    }
    if (!end.exited && IsStopSignal(end.signal)) {
        return "interrupted: ended by signal " + std::to_string(end.signal);
    }
    return {};
}

// Reads the child's report and takes its verdict from there; a child without one failed, unless
// the run was interrupted and the stop ended it.
void Conclude(Device& device, const std::optional<ImageRecord>& image, bool interrupted) {
    const ChildEnd end = device.end.value_or(ChildEnd{});
    const std::string stopped = StoppedEnd(end, interrupted);
    std::ifstream in(device.reportFile ? device.reportFile->Path() : std::filesystem::path());
    Json report = Json::parse(in, nullptr, false);
    if (report.is_discarded() || !report.is_object() || !report.contains("result")) {
        device.code = !stopped.empty()                    ? EXIT_INTERRUPTED
                      : end.exited && end.code != EXIT_OK ? end.code
                                                          : EXIT_OPERATION_FAILED;
        if (!stopped.empty()) {
            device.message = stopped + ", without a report";
        } else if (device.message.empty()) {
            device.message =
                end.exited ? "ended with " + std::to_string(end.code) + " without a report"
                           : "killed by signal " + std::to_string(end.signal) + " without a report";
        }
        device.report = MissingReport(device);
        return;
    }
    device.report = std::move(report);
    device.code = device.report["result"].value("exit_code", int{EXIT_OPERATION_FAILED});
    device.message = device.report["result"].value("message", std::string());
    if (!end.exited || end.code != device.code) {
        // The report and the process disagree: the process's end is the later word.
        device.code = !stopped.empty()                    ? EXIT_INTERRUPTED
                      : end.exited && end.code != EXIT_OK ? end.code
                                                          : EXIT_OPERATION_FAILED;
        device.message += !stopped.empty() ? " (then " + stopped + ")"
                          : end.exited
                              ? " (yet it ended with " + std::to_string(end.code) + ")"
                              : " (then killed by signal " + std::to_string(end.signal) + ")";
    }
    // Every child reads IMAGE itself: one that read other bytes than this run did flashed
    // something nobody checked.
    const Json& flashed = device.report["image"];
    if (image && device.code == EXIT_OK &&
        (!flashed.is_object() || flashed.value("sha256", std::string()) != image->sha256)) {
        device.code = EXIT_IMAGE;
        device.message = "it flashed other bytes than this run read from " + image->path +
                         ": the file changed during the run";
    }
    // A child that ended well says what it did; one whose end was overruled here failed.
    const std::string status = device.report["result"].value("status", std::string());
    device.report["result"] = {{"exit_code", device.code},
                               {"status", device.code != EXIT_OK ? StatusOfCode(device.code)
                                          : status.empty()       ? std::string(STATUS_FAILED)
                                                                 : status},
                               {"message", device.message}};
}

std::string DeviceStatus(const Device& device) {
    return device.report["result"].value("status", std::string(STATUS_FAILED));
}

void WriteTable(std::ostream& out, const std::vector<Device>& devices) {
    // Every row says what was done to its device, a success as much as a failure: "ok" alone
    // would pass a device that was programmed and never verified.
    std::vector<std::array<std::string, 5>> rows = {{"PORT", "SERIAL", "STATUS", "TIME", "RESULT"}};
    for (const Device& device : devices) {
        rows.push_back({device.present.Name(), SerialText(device.report), DeviceStatus(device),
                        Seconds(device.took.count()),
                        device.code == EXIT_OK
                            ? device.message
                            : "failed (" + std::to_string(device.code) + "): " + device.message});
    }
    std::array<std::size_t, 5> width{};
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < 4; ++i) {
            width[i] = std::max(width[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < 5; ++i) {
            std::string cell = row[i];
            if (i < 4) {
                cell.resize(width[i], ' ');
                cell += "  ";
            }
            line += cell;
        }
        out << line << '\n';
    }
    out << std::flush;
}

// Passes on the whole lines the child added to its events file since the last look, each with its
// device's port. The child writes each line whole, but a look may come in the middle of a write:
// a line without its end waits for the next look. The child's own result is not passed on: the
// parent's "device-result" (after it checked the child's report) takes its place.
void ForwardEvents(Device& device, CEventStream& events) {
    if (!device.eventsFile) {
        return;
    }
    std::ifstream in(device.eventsFile->Path(), std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(device.eventsRead))) {
        return;
    }
    const std::string added{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    device.eventsRead += added.size();
    device.eventsPending += added;
    for (std::size_t end; (end = device.eventsPending.find('\n')) != std::string::npos;) {
        Json event = Json::parse(device.eventsPending.substr(0, end), nullptr, false);
        device.eventsPending.erase(0, end + 1);
        if (event.is_discarded() || !event.is_object() || event.value("event", "") == "result") {
            continue;
        }
        event["port"] = device.present.port;
        events.EmitWhole(event);
    }
}

bool IsInterrupted(const std::atomic<bool>* interrupted) {
    return interrupted != nullptr && interrupted->load();
}

}  // namespace

int CombinedExitCode(const std::vector<int>& codes) {
    static constexpr int PRIORITY[] = {EXIT_INTERRUPTED,  EXIT_DEVICE_GONE, EXIT_OPERATION_FAILED,
                                       EXIT_NOT_OPENABLE, EXIT_NO_DEVICE,   EXIT_IMAGE,
                                       EXIT_USAGE};
    if (std::all_of(codes.begin(), codes.end(), [](int code) { return code == EXIT_OK; })) {
        return EXIT_OK;
    }
    for (const int code : PRIORITY) {
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
            return code;
        }
    }
    return EXIT_OPERATION_FAILED;
}

std::vector<std::string> ChildArgs(const std::vector<std::string>& args, const std::string& port,
                                   const std::string& report, const std::string& events) {
    // Everything after the user's "--" is a positional argument (an image named "-x.bin", even
    // one named "--all"): it is passed on as it is, and the child's own options go before it.
    const auto positional = std::find(args.begin(), args.end(), std::string(END_OF_OPTIONS));
    const auto optionCount = static_cast<std::size_t>(positional - args.begin());
    std::vector<std::string> child;
    for (std::size_t i = 0; i < optionCount; ++i) {
        const std::string& arg = args[i];
        if (arg == "--all" || arg.rfind("--expect=", 0) == 0 || arg.rfind("--json=", 0) == 0 ||
            arg.rfind("--events=", 0) == 0) {
            continue;
        }
        if (arg == "--expect" || arg == "--json" || arg == "--events") {
            ++i;  // and its value
            continue;
        }
        child.push_back(arg);
    }
    child.insert(child.end(), {"--port", port, "--json", report});
    if (!events.empty()) {
        child.insert(child.end(), {"--events", events});
    }
    child.insert(child.end(), positional, args.end());
    return child;
}

AllDevicesResult RunAllDevices(hid::IHidPlatform& platform, const AllDevicesRun& run) {
    const FlashOptions& options = *run.options;
    AllDevicesResult result;
    const auto finish = [&](int code, std::string message, std::vector<std::string> statuses = {}) {
        result.exitCode = code;
        result.message = std::move(message);
        result.status = CombinedStatus(statuses, code);
        return result;
    };

    // The devices present once at least --expect are; the ones that come later are not taken.
    const auto deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                 std::chrono::duration<double>(options.waitSeconds));
    std::vector<PresentDevice> present = PresentDevices(platform);
    while (static_cast<int>(present.size()) < options.expect) {
        if (IsInterrupted(run.interrupted)) {
            return finish(EXIT_INTERRUPTED, "interrupted while waiting for the devices");
        }
        if (SteadyClock::now() >= deadline) {
            char waited[32];
            std::snprintf(waited, sizeof waited, "%g s", options.waitSeconds);
            return finish(EXIT_NO_DEVICE,
                          "expected " + std::to_string(options.expect) + " device(s), found " +
                              std::to_string(present.size()) +
                              (present.empty() ? "" : " (" + DeviceNames(present) + ")") +
                              " within " + waited + "; none was flashed");
        }
        std::this_thread::sleep_for(PRESENCE_POLL);
        present = PresentDevices(platform);
    }
    for (const PresentDevice& device : present) {
        if (device.port.empty()) {
            return finish(EXIT_USAGE, "the device at " + device.path +
                                          " is on no known USB port, so no run of its own can "
                                          "be pinned to it; flash it alone, without --all");
        }
    }

    LineQueue queue;  // before the children: their readers push into it until they end
    std::vector<Device> devices(present.size());
    std::size_t width = 0;
    for (std::size_t i = 0; i < present.size(); ++i) {
        devices[i].present = present[i];
        width = std::max(width, present[i].Name().size());
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Device& device = devices[i];
        std::string error;
        device.reportFile = platform::CTempFile::Create(std::filesystem::temp_directory_path(),
                                                        "brenvo-flash-report-", ".json", error);
        // Closed here, so that the child may replace it (Windows refuses to while it is open);
        // its name stays this run's, and the file goes when the run ends.
        if (device.reportFile && !device.reportFile->Finish(error)) {
            device.reportFile.reset();
        }
        if (device.reportFile && run.events != nullptr) {
            // Only its name is kept: closed here, so that the child may open it for writing on
            // every system, and removed when the run ends.
            device.eventsFile = platform::CTempFile::Create(
                std::filesystem::temp_directory_path(), "brenvo-flash-events-", ".jsonl", error);
            if (!device.eventsFile || !device.eventsFile->Finish(error)) {
                device.reportFile.reset();
            }
        }
        device.started = SteadyClock::now();
        if (IsInterrupted(run.interrupted)) {
            // Stopped before its turn came: nothing was sent to it.
            device.end = ChildEnd{true, EXIT_INTERRUPTED, 0};
            device.message = "interrupted before its run was started; nothing was sent to it";
            continue;
        }
        if (device.reportFile) {
            device.child = StartChild(
                run.program,
                ChildArgs(run.args, device.present.port,
                          platform::NameFromPath(device.reportFile->Path()),
                          device.eventsFile ? platform::NameFromPath(device.eventsFile->Path())
                                            : std::string()),
                [&queue, i](bool fromStderr, const std::string& text) {
                    queue.Push({i, fromStderr, text});
                },
                error);
        }
        if (!device.child) {
            device.end = ChildEnd{true, EXIT_OPERATION_FAILED, 0};
            device.message = "could not start a run for it: " + error;
        }
    }

    const bool quiet = options.quiet;
    const bool terminal = run.errIsTerminal && !quiet;
    StatusBlock block(*run.err, devices, width);
    if (terminal) {
        block.Draw();
    }
    bool stopping = false;
    // A child's end is told as soon as it is known: what it wrote, then the verdict on it.
    const auto conclude = [&](Device& device) {
        if (device.concluded) {
            return;
        }
        device.concluded = true;
        if (run.events != nullptr) {
            ForwardEvents(device, *run.events);
        }
        Conclude(device, run.image, stopping);
        if (run.events != nullptr) {
            const Json& result = device.report["result"];
            run.events->Emit("device-result",
                             {{"port", device.present.port},
                              {"exit_code", device.code},
                              {"status", result.value("status", std::string("failed"))},
                              {"message", Utf8OrEscaped(device.message)}});
        }
    };
    for (;;) {
        if (!stopping && IsInterrupted(run.interrupted)) {
            stopping = true;  // each child still ends its operation's record and its report
            for (Device& device : devices) {
                if (device.child) {
                    device.child->Stop();
                }
            }
        }
        bool running = false;
        for (Device& device : devices) {
            if (!device.end && device.child) {
                device.end = device.child->Poll();
                if (device.end) {
                    device.took = SteadyClock::now() - device.started;
                    conclude(device);
                } else if (run.events != nullptr) {
                    ForwardEvents(device, *run.events);
                }
            }
            running = running || !device.end;
        }
        bool redraw = false;
        for (ChildLine& line : queue.Take(running ? OUTPUT_POLL : 0ms)) {
            Device& device = devices[line.device];
            if (run.runLog != nullptr && !line.fromStderr) {
                run.runLog->Line(device.present.Name() + ": " + line.text);
            }
            if (quiet) {
                continue;
            }
            if (line.fromStderr) {
                device.status = line.text;
                if (terminal) {
                    redraw = true;
                } else {
                    *run.err << device.present.Name() << ": " << line.text << '\n';
                }
            } else {
                if (terminal) {
                    block.Wipe();
                    redraw = true;
                }
                *run.log << device.present.Name() << ": " << line.text << '\n' << std::flush;
            }
        }
        if (redraw) {
            block.Draw();
        }
        if (!running) {
            break;
        }
    }
    if (!quiet) {
        *run.err << std::flush;
    }

    std::vector<int> codes;
    std::vector<std::string> statuses;
    for (Device& device : devices) {
        conclude(device);
        codes.push_back(device.code);
        statuses.push_back(DeviceStatus(device));
        result.devices.push_back(device.report);
        if (run.runLog != nullptr) {
            // Each child keeps its own log file; this run's names them.
            const Json& file =
                device.report.contains("log_file") ? device.report["log_file"] : Json(nullptr);
            run.runLog->Line(device.present.Name() + ": log file " +
                             (file.is_string() ? file.get<std::string>() : std::string("none")));
        }
    }
    std::ostringstream table;
    WriteTable(table, devices);
    if (!quiet) {
        *run.log << table.str() << std::flush;
    }
    if (run.runLog != nullptr) {
        std::istringstream lines(table.str());
        for (std::string line; std::getline(lines, line);) {
            run.runLog->Line(line);
        }
    }
    // However far the children got, a run that was asked to stop says so: a script that stopped
    // it must not read an ending of its own as a verdict on the devices.
    const bool interrupted = stopping || IsInterrupted(run.interrupted);
    const int code = interrupted ? EXIT_INTERRUPTED : CombinedExitCode(codes);
    if (code == EXIT_OK) {
        // "Succeeded" only where every device holds the image; otherwise what was done.
        const std::string status = CombinedStatus(statuses, code);
        const bool allHold = std::all_of(statuses.begin(), statuses.end(), HoldsImage);
        return finish(code,
                      std::string(allHold ? "success" : "done") + ": all " +
                          std::to_string(devices.size()) + " device(s) " +
                          (allHold ? std::string("succeeded") : StatusPhrase(status)) + " (" +
                          DeviceNames(present) + ")",
                      statuses);
    }
    std::string failed;
    for (const Device& device : devices) {
        if (device.code != EXIT_OK) {
            failed += (failed.empty() ? "" : ", ") + device.present.Name() + " (" +
                      std::to_string(device.code) + ")";
        }
    }
    const auto failures = std::count_if(codes.begin(), codes.end(), [](int c) { return c != 0; });
    const std::string all = std::to_string(devices.size()) + " device(s)";
    if (failures == 0) {
        return finish(code,
                      "interrupted after all " + all + " ended well (" + DeviceNames(present) + ")",
                      statuses);
    }
    return finish(code,
                  std::string(interrupted ? "interrupted: " : "") + std::to_string(failures) +
                      " of " + all + (interrupted ? " did not succeed: " : " failed: ") + failed,
                  statuses);
}

}  // namespace brenvo::flash
