// The brenvo-flash executable and the files it writes: each output held against every other file
// of the run before anything is emptied, standard streams closed at the start, FIFOs that have no
// reader (or get one late), a log file that cannot take its lines, and names as long as the system
// allows. Each run is the real program (--simulate=fast) in a child process whose descriptors,
// folder and file-size limit the test sets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "EventLines.h"
#include "ExecTool.h"
#include "ExitCodes.h"

namespace brenvo::flash::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string FLASH = BRENVO_FLASH;
const std::string IMAGE = BRENVO_SAMPLE_IMAGE;
// Far above any run's own pace: only a run that hangs reaches it.
constexpr auto RUN_BOUND = 60s;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

nlohmann::json ParseJson(const std::string& text) {
    return nlohmann::json::parse(text, nullptr, false);
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A folder of the test's own, removed with it.
struct Folder {
    Folder()
        : path(fs::temp_directory_path() /
               ("brenvo-outputs-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

// How the child starts: its folder, which of its standard streams are closed, and a file-size
// limit (bytes; 0: none).
struct ChildSetup {
    fs::path cwd;
    bool closeIn = false;
    bool closeOut = false;
    bool closeErr = false;
    rlim_t fileSizeLimit = 0;
};

// brenvo-flash in a child: standard output and error are pipes read while it runs (a regular file
// would fall under the size limit too), unless closed.
class Child {
public:
    Child(std::vector<std::string> args, const ChildSetup& setup = {}) {
        int out[2];
        int err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(out[0]);
            ::close(err[0]);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (const int fd : {null, out[1], err[1]}) {
                ::close(fd);
            }
            if (setup.closeIn) {
                ::close(0);
            }
            if (setup.closeOut) {
                ::close(1);
            }
            if (setup.closeErr) {
                ::close(2);
            }
            if (setup.fileSizeLimit != 0) {
                const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (!setup.cwd.empty() && ::chdir(setup.cwd.c_str()) != 0) {
                ::_exit(127);
            }
            ExecTool(FLASH, args);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    ~Child() {
        if (m_pid > 0 && !m_code) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        for (const int fd : {m_out, m_err}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // Reads what the child wrote until `done` holds or RUN_BOUND passes.
    template <typename Done>
    bool ReadUntil(Done done) {
        const auto until = std::chrono::steady_clock::now() + RUN_BOUND;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            pollfd fds[] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            if (::poll(fds, 2, 20) > 0) {
                for (int i = 0; i < 2; ++i) {
                    if ((fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                        char buffer[4096];
                        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                        if (got > 0) {
                            (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
                        } else {
                            ::close(fds[i].fd);
                            (i == 0 ? m_out : m_err) = -1;
                        }
                    }
                }
            }
            int status = 0;
            if (m_out < 0 && m_err < 0 && !m_code && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return true;
    }
    bool ErrHolds(const std::string& text) {
        return ReadUntil([&] { return err.find(text) != std::string::npos || m_code; });
    }
    // The exit code; -1 when the child is still running after RUN_BOUND.
    int Wait() {
        ReadUntil([&] { return m_code.has_value(); });
        return m_code.value_or(-1);
    }
    void Signal(int signal) const { ::kill(m_pid, signal); }
    // As Wait, but `signal` is sent again each `every` while the child runs.
    int WaitSignalling(int signal, std::chrono::seconds every) {
        auto next = std::chrono::steady_clock::now() + every;
        ReadUntil([&] {
            if (!m_code && std::chrono::steady_clock::now() >= next) {
                Signal(signal);
                next += every;
            }
            return m_code.has_value();
        });
        return m_code.value_or(-1);
    }

    std::string out;
    std::string err;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::optional<int> m_code;
};

std::vector<std::string> FlashArgs(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--simulate=fast", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// A file named by two options, or by an option and the image, is refused before any is opened
// for writing: every file is as it was, and nothing new is made but the run's log.
TEST(FlashOutputs, AFileTheRunAlsoReadsOrWritesIsRefusedBeforeAnythingIsEmptied) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // run in the folder, which holds image.bin, pre.bin,
                                        // sim-1.bin (the sample image) and r.json
        std::string refusal;
    };
    const Case cases[] = {
        {"events_and_report_by_two_names",
         {"image.bin", "--events", "./r.json", "--json", "r.json"},
         "cannot write the report to r.json: it is the --events file too"},
        {"events_and_report_not_there_yet",
         {"image.bin", "--events", "sub/../new.json", "--json", "new.json"},
         "cannot write the report to new.json: it is the --events file too"},
        {"events_and_report_through_a_linked_folder",
         {"image.bin", "--events", "linked/new.json", "--json", "new.json"},
         "cannot write the report to new.json: it is the --events file too"},
        {"events_over_the_preload",
         {"image.bin", "--sim-preload", "pre.bin", "--events", "pre.bin"},
         "cannot write the events to pre.bin: it is the --sim-preload image"},
        {"report_over_the_preload",
         {"image.bin", "--sim-preload", "./pre.bin", "--json", "pre.bin"},
         "cannot write the report to pre.bin: it is the --sim-preload image"},
        {"report_through_a_link_to_the_image",
         {"image.bin", "--json", "link.json"},
         "cannot write the report to link.json: it is the image file itself"},
        {"saved_flash_over_the_image",
         {"sim-1.bin", "--sim-save-flash", "."},
         "cannot write sim-1's flash to ./sim-1.bin: it is the image file itself"},
        {"report_where_the_flash_is_saved",
         {"image.bin", "--sim-save-flash", "out", "--json", "out/sim-1.bin"},
         "cannot write the report to out/sim-1.bin: it is where --sim-save-flash writes sim-1's "
         "flash"},
        {"events_where_a_second_device_is_saved",
         {"image.bin", "--simulate-devices", "2", "--port", "sim-2", "--sim-save-flash", ".",
          "--events", "sim-2.bin"},
         "cannot write the events to sim-2.bin: it is where --sim-save-flash writes sim-2's "
         "flash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        for (const char* name : {"image.bin", "pre.bin", "sim-1.bin", "sim-2.bin"}) {
            fs::copy_file(IMAGE, folder.path / name);
        }
        std::ofstream(folder.path / "r.json") << "an earlier report\n";
        fs::create_directories(folder.path / "sub");
        fs::create_directories(folder.path / "out");
        fs::create_directory_symlink(".", folder.path / "linked");
        fs::create_symlink("image.bin", folder.path / "link.json");
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--log-dir", folder / "logs"});

        Child run(FlashArgs(args), {.cwd = folder.path});
        ASSERT_EQ(run.Wait(), EXIT_USAGE) << run.err;
        EXPECT_EQ(run.err, "brenvo-flash: " + c.refusal + "\n");
        for (const char* name : {"image.bin", "pre.bin", "sim-1.bin", "sim-2.bin"}) {
            EXPECT_EQ(ReadFile(folder.path / name), ReadFile(IMAGE)) << name;
        }
        EXPECT_EQ(ReadFile(folder.path / "r.json"), "an earlier report\n");
        EXPECT_FALSE(fs::exists(folder.path / "new.json"));
        EXPECT_TRUE(fs::is_empty(folder.path / "out"));
        // The refusal is the log's result.
        ASSERT_EQ(std::distance(fs::directory_iterator(folder.path / "logs"), {}), 1);
        const fs::path log = fs::directory_iterator(folder.path / "logs")->path();
        EXPECT_NE(ReadFile(log).find(c.refusal + " (exit code 2)"), std::string::npos)
            << ReadFile(log);
    }
}

// The null device is emptied by nobody: the report and the events may both go there.
TEST(FlashOutputs, TheNullDeviceTakesSeveralOutputs) {
    Child run(FlashArgs({IMAGE, "--events", "/dev/null", "--json", "/dev/null"}));
    EXPECT_EQ(run.Wait(), EXIT_OK) << run.err;
}

// `brenvo-flash >&-` and the like: the first file opened would take the closed descriptor, and
// the log lines would go into the report, the log file or the events. Each file holds its own.
TEST(FlashOutputs, ClosedStandardStreamsLeaveEveryFileToItsOwnWriter) {
    struct Case {
        const char* name;
        ChildSetup setup;
    };
    const Case cases[] = {
        {"output_closed", {.closeOut = true}},
        {"error_closed", {.closeErr = true}},
        {"all_three_closed", {.closeIn = true, .closeOut = true, .closeErr = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Folder folder;
        // Not quiet: the log lines go to standard output, the progress to standard error.
        Child run({"--simulate=fast", IMAGE, "--json", folder / "r.json", "--events",
                   folder / "e.jsonl", "--log-dir", folder / "logs"},
                  c.setup);
        ASSERT_EQ(run.Wait(), EXIT_OK) << run.err;
        const nlohmann::json report = ParseJson(ReadFile(folder.path / "r.json"));
        ASSERT_FALSE(report.is_discarded()) << ReadFile(folder.path / "r.json");
        EXPECT_EQ(report["result"]["exit_code"], EXIT_OK);
        const EventLines events = ReadEventLines(folder / "e.jsonl");
        EXPECT_EQ(events.problem, "");
        EXPECT_EQ(events.names.back(), "result") << events.Names();
        ASSERT_TRUE(report["log_file"].is_string());
        const std::string log = ReadFile(report["log_file"].get<std::string>());
        EXPECT_EQ(Occurrences(log, "Flash Erased"), 1u) << log;
        EXPECT_EQ(Occurrences(log, "brenvo-flash: success"), 1u) << log;
        EXPECT_EQ(log.find("program "), std::string::npos) << "no progress line: " << log;
    }
}

// A FIFO nobody reads holds no run: the events' FIFO, needed from the start, is given up after
// --wait and no device is touched; the report's, needed at the end, is given up after --wait and
// the flash's own exit code stands.
TEST(FlashOutputs, AFifoWithoutAReaderIsGivenUpAfterTheWait) {
    Folder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);

    Child events(FlashArgs({IMAGE, "--events", folder / "fifo", "--wait", "1"}));
    EXPECT_EQ(events.Wait(), EXIT_USAGE) << events.err;
    EXPECT_NE(events.err.find("brenvo-flash: waiting up to 1 s (--wait) for a reader of the "
                              "events' FIFO " +
                              (folder / "fifo") + "\n"),
              std::string::npos)
        << events.err;
    EXPECT_NE(events.err.find("brenvo-flash: cannot write the events to " + (folder / "fifo") +
                              ": no reader opened the FIFO within 1 s (--wait)\n"),
              std::string::npos)
        << events.err;
    EXPECT_TRUE(events.out.empty()) << "no device was sought: " << events.out;

    // --wait bounds the device's search too: long enough for a busy machine.
    Child report(FlashArgs({IMAGE, "--json", folder / "fifo", "--wait", "20"}));
    EXPECT_EQ(report.Wait(), EXIT_OK) << report.err;
    EXPECT_EQ(report.out.rfind("success: erase, program, verify", 0), 0u) << report.out;
    EXPECT_NE(
        report.err.find("brenvo-flash: the report could not be written to " + (folder / "fifo") +
                        ": no reader opened the FIFO within 20 s (--wait)\n"),
        std::string::npos)
        << report.err;
}

// A reader that comes while the run waits for it gets every line: the events from the start, the
// report whole at the end.
TEST(FlashOutputs, AReaderThatComesLateGetsTheWholeStream) {
    for (const char* option : {"--events", "--json"}) {
        SCOPED_TRACE(option);
        Folder folder;
        const std::string fifo = folder / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Child run(FlashArgs({IMAGE, option, fifo}));
        ASSERT_TRUE(run.ErrHolds("waiting up to 30 s (--wait) for a reader")) << run.err;
        std::ifstream in(fifo, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        EXPECT_EQ(run.Wait(), EXIT_OK) << run.err;
        if (std::string(option) == "--events") {
            const EventLines events = ParseEventLines(text);
            EXPECT_EQ(events.problem, "");
            EXPECT_TRUE(events.InOrder({"device-found", "connected", "result"})) << events.Names();
        } else {
            const nlohmann::json report = ParseJson(text);
            ASSERT_FALSE(report.is_discarded()) << text;
            EXPECT_EQ(report["result"]["exit_code"], EXIT_OK);
        }
    }
}

// A stop request ends the wait for a reader as it ends every other phase: exit 130, and the run's
// log says so. A report's FIFO is waited for after the flash, before the result is told, so the
// result everywhere is the interruption.
TEST(FlashOutputs, AStopRequestEndsTheWaitForAReader) {
    struct Case {
        const char* option;
        int signal;
        const char* result;
    };
    const Case cases[] = {
        {"--events", SIGINT, "interrupted while waiting for a reader of the events"},
        {"--events", SIGTERM, "interrupted while waiting for a reader of the events"},
        {"--events", SIGHUP, "interrupted while waiting for a reader of the events"},
        {"--json", SIGTERM,
         "interrupted while waiting for a reader of the report (success: erase, program, "
         "verify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + strsignal(c.signal));
        Folder folder;
        const std::string fifo = folder / "fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        Child run(FlashArgs({IMAGE, c.option, fifo, "--log-dir", folder / "logs"}));
        ASSERT_TRUE(run.ErrHolds("waiting up to 30 s (--wait) for a reader")) << run.err;
        run.Signal(c.signal);
#if defined(__SANITIZE_THREAD__)
        // ThreadSanitizer's runtime holds a signal that comes outside a blocking call until its
        // next intercepted call, and under load it was seen to lose one: the run went on waiting
        // with nothing pending in the kernel and its stop flag unset. The stop is sent again, as
        // a user presses Ctrl-C again; the other builds must end on the first.
        EXPECT_EQ(run.WaitSignalling(c.signal, std::chrono::seconds(8)), EXIT_INTERRUPTED)
            << run.err;
#else
        EXPECT_EQ(run.Wait(), EXIT_INTERRUPTED) << run.err;
#endif
        EXPECT_NE((run.out + run.err).find(c.result), std::string::npos) << run.out << run.err;
        const fs::path log = fs::directory_iterator(folder.path / "logs")->path();
        EXPECT_NE(ReadFile(log).find(c.result), std::string::npos) << ReadFile(log);
        EXPECT_NE(ReadFile(log).find("(exit code 130)"), std::string::npos) << ReadFile(log);
    }
}

// A log file that cannot take a line (here a file-size limit; a full disk is the same failed
// write) costs the run nothing: the run ends as it would have, says once on standard error that
// the file is incomplete and why, and the report still names the file and says why it is
// incomplete.
TEST(FlashOutputs, ALogFileThatCannotTakeALineIsToldOnceAndTheRunStands) {
    Folder folder;
    // Less than the header line alone: the very first line of the file is cut.
    constexpr rlim_t LIMIT = 100;
    Child run(FlashArgs({IMAGE, "--json", "-", "--log-dir", folder / "logs"}),
              {.fileSizeLimit = LIMIT});
    ASSERT_EQ(run.Wait(), EXIT_OK) << run.err;
    EXPECT_EQ(Occurrences(run.err, "brenvo-flash: success: erase, program, verify"), 1u) << run.err;
    const nlohmann::json report = ParseJson(run.out);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    EXPECT_EQ(report["result"]["exit_code"], EXIT_OK);
    ASSERT_TRUE(report["log_file"].is_string()) << report.dump();
    const std::string log = report["log_file"];
    EXPECT_EQ(fs::file_size(log), LIMIT);
    EXPECT_EQ(report["log_file_error"], "incomplete: File too large");
    EXPECT_EQ(Occurrences(run.err, "warning"), 1u) << run.err;
    EXPECT_NE(run.err.find("brenvo-flash: warning: the log file " + log +
                           " is incomplete: File too large\n"),
              std::string::npos)
        << run.err;
}

// The report's temporary file beside its target fits the system's limit on a name, however long
// (within that limit) the target's name is, in bytes or in characters.
TEST(FlashOutputs, AReportUnderTheLongestNameIsWritten) {
    // 2-byte characters: the temporary name is cut between two of them, never inside one.
    std::string cyrillic;
    for (int i = 0; i < 122; ++i) {
        cyrillic += "\xd0\xb6";
    }
    for (const std::string& name : {std::string(245, 'r') + ".json", cyrillic + "r.json"}) {
        ASSERT_EQ(name.size(), 250u);
        SCOPED_TRACE(name);
        Folder folder;
        Child run(FlashArgs({IMAGE, "--json", folder / name, "--events", folder / ("e" + name)}));
        EXPECT_EQ(run.Wait(), EXIT_OK) << run.err;
        EXPECT_FALSE(ParseJson(ReadFile(folder.path / name)).is_discarded());
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), {}), 2)
            << "no temporary file is left";
    }
}

}  // namespace
}  // namespace brenvo::flash::test
