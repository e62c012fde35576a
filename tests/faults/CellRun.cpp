/*
 * Runs test cells, each in a forked child process, so that a crash or a hang in one leaves the
 * others going. RunCells keeps up to `jobs` children and polls them; Start makes a pipe and forks,
 * and in the child RunInChild runs the flash command on a simulated device and returns key=value
 * lines, which Child writes to the pipe. The parent collects them with Drain while the child runs,
 * and Parse turns them into a CellOutcome once it has ended. How the process ended overrides what
 * its report says.
 */
#include "CellRun.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "FlashCommand.h"
#include "Interruption.h"
#include "WriteAll.h"

#if defined(__SANITIZE_ADDRESS__)
#define BRENVO_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define BRENVO_LEAK_CHECK 1
#endif
#endif
#ifdef BRENVO_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace brenvo::faults {
namespace {

// Under LeakSanitizer: whether the child has leaked so far. The child leaves by _exit, which skips
// the check LeakSanitizer otherwise makes at exit, so it is made here, once the run's objects are
// gone. Without the sanitizer nothing is checked.
bool Leaked() {
#ifdef BRENVO_LEAK_CHECK
    // The recoverable check returns instead of ending the process, so a leak can still go into the
    // report.
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

using SteadyClock = std::chrono::steady_clock;

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);

// The child's report: one "key=value" line each, values without line breaks.
std::string Field(const std::string& key, std::string value) {
    // A line break inside a value would start a new line in Parse, so "a", a newline and "b"
    // travel as "a|b".
    for (char& c : value) {
        if (c == '\n' || c == '\r') {
            c = '|';
        }
    }
    return key + "=" + value + "\n";
}

// The result line: the last line of the program's own before the one starting `after`.
std::string ResultLineBefore(const std::string& err, const std::string& after) {
    // Without `after` in the text, find gives npos and substr keeps it all. With "brenvo-flash: A"
    // on one line and `after` on the next, the cut leaves the first and the result is "A".
    const std::size_t at = err.find("brenvo-flash: " + after);
    return ResultLine(err.substr(0, at));
}

// The run's standard output, kept for the report, which turns on the process as the setup asks
// once the line it names has been written.
class UpsetOutput final : public std::streambuf {
public:
    explicit UpsetOutput(const CellSetup& setup) : m_setup(setup) {}

    const std::string& Text() const { return m_text; }
    bool Closed() const { return m_closed; }

protected:
    // No put area is ever set, so each character written comes through here and a line can be
    // matched the moment it ends.
    int_type overflow(int_type c) override {
        if (m_closed) {
            return traits_type::eof();  // the reader is gone: the write fails
        }
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        m_text += traits_type::to_char_type(c);
        m_line += traits_type::to_char_type(c);
        if (traits_type::to_char_type(c) == '\n') {
            // m_line includes its newline, hence the one added to upsetAfter, and only a whole
            // line matches. The newline that closes the output is itself still accepted; the next
            // character is the first to fail.
            if (m_setup.upset != CellSetup::Upset::NONE && m_line == m_setup.upsetAfter + "\n") {
                if (m_setup.upset == CellSetup::Upset::STDOUT_CLOSED) {
                    m_closed = true;
                } else {
                    ::kill(::getpid(), SIGHUP);
                }
            }
            m_line.clear();
        }
        return c;
    }

private:
    const CellSetup& m_setup;
    std::string m_text;
    std::string m_line;
    bool m_closed = false;
};

std::string RunInChild(const CellSetup& setup) {
    std::shared_ptr<sim::CSimDevice> device;
    bool underTest = false;
    // Joined however the run ends, an exception included.
    struct Watcher {
        std::thread thread;
        std::atomic<bool> stop{false};
        ~Watcher() {
            stop = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } watcher;
    const auto run = [&](const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& err) {
        flash::FlashEnv env;
        env.out = &out;
        env.err = &err;
        if (setup.upset != CellSetup::Upset::NONE) {
            // The process's own handlers, as brenvo-flash installs them: SIGHUP sets the flag,
            // SIGPIPE is ignored.
            env.interrupted = &platform::InstallInterruptHandlers();
            env.outFailure = [] { return std::string("Broken pipe"); };
        }
        env.makeSimDevice = [&](sim::SimConfig config) {
            // Created once and then reused, so configure applies to the first call only, and the
            // run under test meets the device the earlier ones worked on.
            if (!device) {
                if (setup.configure) {
                    setup.configure(config);
                }
                device = sim::CSimDevice::Create(std::move(config));
            } else {
                device->SetFaults(config.faults);  // each run's own --sim-fault options
            }
            // joinable() stays true once a thread was started, so whileSearching runs at most once
            // even if the run asks for the device again.
            if (underTest && setup.whileSearching && !watcher.thread.joinable()) {
                watcher.thread = std::thread([&, watched = device] {
                    while (!watcher.stop && watched->Requests().empty()) {
                        std::this_thread::sleep_for(std::chrono::microseconds(200));
                    }
                    // The loop also ends when the run finished without sending a request; the hook
                    // is not called then.
                    if (!watcher.stop) {
                        setup.whileSearching();
                    }
                });
            }
            return device;
        };
        const int code = flash::RunFlash(args, env);
        return std::pair(code, env);
    };
    for (const auto& args : setup.earlierRuns) {
        std::ostringstream out;
        std::ostringstream err;
        // Child still adds the end marker, so this counts as an ENDED cell with exit code -2; the
        // fields left out read as false, zero or empty in Parse.
        if (run(args, out, err).first != 0) {
            return Field("exit", "-2") + Field("message", "an earlier run failed: " + err.str());
        }
    }
    UpsetOutput outBuffer(setup);
    std::ostream out(&outBuffer);
    std::ostringstream err;
    underTest = true;
    // Requests of earlierRuns must not count as touching: with 40 before and 40 after, touched is
    // 0; with 41 after, it is 1.
    const std::size_t requestsBefore = device ? device->Requests().size() : 0;
    const auto started = SteadyClock::now();
    const auto [code, env] = run(setup.args, out, err);
    if (!device) {
        device = env.simDevice;  // made by the run itself (--sim-preload)
    }
    // Joined before the device is read below, so the hook can no longer change what the report
    // describes. The wait is part of `seconds`.
    watcher.stop = true;
    if (watcher.thread.joinable()) {
        watcher.thread.join();
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();

    // With its output gone, the run still says on standard error why, after its result line.
    const std::string message = ResultLine(err.str());
    std::string result = message;
    if (outBuffer.Closed()) {
        const std::string said = "standard output could not be written: Broken pipe";
        result = err.str().find(said) != std::string::npos ? ResultLineBefore(err.str(), said)
                                                           : message +
                                                                 " (the closed output "
                                                                 "was not reported)";
    }
    std::string report = Field("exit", std::to_string(code)) + Field("message", result) +
                         Field("log", outBuffer.Text()) +
                         Field("seconds", std::to_string(seconds)) +
                         Field("closed", env.windowClosed ? "1" : "0") +
                         Field("outclosed", outBuffer.Closed() ? "1" : "0");
    std::string buttons;
    for (const std::string& caption : env.enabledButtons) {
        buttons += (buttons.empty() ? "" : ",") + caption;
    }
    report += Field("buttons", buttons);
    if (device) {
        int programs = 0;
        for (const Bytes& request : device->Requests()) {
            programs += request[0] == CMD_PROGRAM;
        }
        // A default config supplies the flash layout for both checks, so they fit a cell whose
        // configure leaves flashBase and bootRegionSize alone.
        const sim::SimConfig config;
        const bool holds =
            setup.image != nullptr &&
            FlashHolds(device->Flash(), config.flashBase, config.bootRegionSize, *setup.image);
        const bool blank = ApplicationBlank(device->Flash(), config.bootRegionSize);
        report += Field("holds", holds ? "1" : "0") + Field("blank", blank ? "1" : "0") +
                  Field("programs", std::to_string(programs)) +
                  Field("touched", device->Requests().size() > requestsBefore ? "1" : "0");
        if (setup.unplugAfter) {
            device->Unplug();
        }
    }
    return report;
}

// Never returns into Start. Exceptions become a "threw" field, so a run that throws still sends a
// complete report and ends with status 0.
[[noreturn]] void Child(const CellSetup& setup, int fd) {
    std::string report;
    try {
        report = RunInChild(setup);
    } catch (const std::exception& e) {
        report = Field("threw", e.what());
    } catch (...) {
        report = Field("threw", "an exception of unknown type");
    }
    if (Leaked()) {
        report += Field("leaked", "1");
    }
    // Written last, so Parse can take its presence as proof that the report was not cut off.
    const std::string whole = report + Field("end", "1");
    platform::WriteAll(fd, reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size());
    ::close(fd);
    // No exit handlers: a worker the run left behind in a device call that never returns dies
    // with the process, and the parent's buffers are not flushed a second time.
    ::_exit(0);
}

CellOutcome Parse(const std::string& report) {
    CellOutcome outcome;
    std::map<std::string, std::string> fields;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        // Only the first '=' splits, so a value may hold more of them: "message=a=b" gives "a=b".
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    if (fields.count("end") == 0) {
        outcome.status = CellStatus::CRASHED;
        outcome.crash = "the run ended without its report";
        return outcome;
    }
    if (fields.count("threw") != 0) {
        outcome.status = CellStatus::CRASHED;
        outcome.crash = "threw: " + fields["threw"];
        return outcome;
    }
    outcome.status = CellStatus::ENDED;
    outcome.exitCode = std::stoi(fields["exit"]);
    outcome.message = fields["message"];
    outcome.log = fields["log"];
    outcome.seconds = fields.count("seconds") ? std::stod(fields["seconds"]) : 0.0;
    outcome.windowClosed = fields["closed"] == "1";
    outcome.leaked = fields["leaked"] == "1";
    outcome.outputClosed = fields["outclosed"] == "1";
    outcome.holdsImage = fields["holds"] == "1";
    outcome.blank = fields["blank"] == "1";
    outcome.programRequests = fields.count("programs") ? std::stoi(fields["programs"]) : 0;
    outcome.deviceTouched = fields["touched"] == "1";
    std::istringstream buttons(fields["buttons"]);
    for (std::string caption; std::getline(buttons, caption, ',');) {
        outcome.enabledButtons.push_back(caption);
    }
    return outcome;
}

// A started child. `index` is its place in both cells and outcomes; `fd` is the pipe's read end,
// which RunCells closes before it drops the entry.
struct Running {
    std::size_t index;
    pid_t pid;
    int fd;
    SteadyClock::time_point started;
    std::string report;
};

void Drain(Running& child) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(child.fd, buffer, sizeof buffer);
        // 0 means the write end is closed, -1 usually that the non-blocking pipe is empty for now;
        // either way this round is over.
        if (got <= 0) {
            return;
        }
        child.report.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<Running> Start(const CellSetup& setup, std::size_t index) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        Child(setup, fds[1]);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    // The parent's copy of the write end is closed by now, so children started later do not
    // inherit it and hold this pipe open.
    return Running{index, pid, fds[0], SteadyClock::now(), {}};
}

}  // namespace

// Outcomes keep the order of `cells`, whatever order the children end in. `bound` limits each
// child's time from its own start, not the whole call.
std::vector<CellOutcome> RunCells(const std::vector<CellSetup>& cells, int jobs,
                                  std::chrono::seconds bound) {
    std::vector<CellOutcome> outcomes(cells.size());
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < cells.size() || !running.empty()) {
        // With five cells and jobs 2, cells 0 and 1 start and 2 waits until one of them is erased
        // below. max() makes jobs of 0 or less run one at a time.
        while (next < cells.size() && static_cast<int>(running.size()) < std::max(jobs, 1)) {
            if (std::optional<Running> child = Start(cells[next], next)) {
                running.push_back(std::move(*child));
            } else {
                outcomes[next].crash = "no child process could be started";
            }
            ++next;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
        for (auto it = running.begin(); it != running.end();) {
            // Emptied every round while the child runs: a report larger than the pipe holds would
            // otherwise block the child's write until it counted as hung.
            Drain(*it);
            const auto elapsed = SteadyClock::now() - it->started;
            int status = 0;
            pid_t ended = ::waitpid(it->pid, &status, WNOHANG);
            CellOutcome& outcome = outcomes[it->index];
            // waitpid is asked first, so a child that has already ended is judged by its report
            // even when the bound has passed.
            if (ended == 0 && elapsed > bound) {
                ::kill(it->pid, SIGKILL);
                ::waitpid(it->pid, &status, 0);
                outcome.status = CellStatus::HUNG;
                outcome.seconds = std::chrono::duration<double>(elapsed).count();
            } else if (ended == 0) {
                ++it;
                continue;
            } else {
                // The child may have written between the Drain above and its end; without this
                // second one the last fields and the end marker could be missing.
                Drain(*it);
                outcome = Parse(it->report);
                // A signal replaces Parse's verdict, even that of a complete report.
                if (WIFSIGNALED(status)) {
                    outcome.status = CellStatus::CRASHED;
                    outcome.crash = std::string("signal ") + ::strsignal(WTERMSIG(status));
                } else if (WEXITSTATUS(status) != 0) {
                    outcome.status = CellStatus::CRASHED;
                    outcome.crash = "exit status " + std::to_string(WEXITSTATUS(status));
                }
                if (outcome.status == CellStatus::CRASHED) {
                    outcome.seconds = std::chrono::duration<double>(elapsed).count();
                }
            }
            ::close(it->fd);
            it = running.erase(it);
        }
    }
    return outcomes;
}

}  // namespace brenvo::faults
