// Stopping brenvo-flash --all from outside, as a shell or a service manager does: with a signal
// to the parent at any moment, or by killing the parent outright. The run ends as an interrupted
// one, and no child is left flashing on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ExitCodes.h"

namespace brenvo::flash::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string FLASH = BRENVO_FLASH;
const std::string IMAGE = BRENVO_SAMPLE_IMAGE;

// brenvo-flash started with its output thrown away and, as --all starts its own children, with
// the stop signals blocked until its handlers are in place: a signal sent at once is then a stop
// request and not death by the signal before main, which no program could answer.
pid_t StartFlash(std::vector<std::string> args) {
    std::vector<char*> argv{const_cast<char*>(FLASH.c_str())};
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stop, signal);
    }
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &stop, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(FLASH.c_str(), argv.data());
        ::_exit(127);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return pid;
}

// The processes whose parent is `parent` now, read from /proc.
std::set<pid_t> ChildrenOf(pid_t parent) {
    std::set<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // "PID (COMMAND) STATE PPID ...": the command may hold spaces and parentheses.
        const auto close = text.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.insert(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return children;
}

// Whether `pid` still runs (a zombie no longer does).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) {
        return false;
    }
    const auto close = text.rfind(')');
    return close != std::string::npos && text.size() > close + 2 && text[close + 2] != 'Z';
}

// Waits for `pid` to end (at most `limit`), gathering the children it has meanwhile; its status,
// or -1 when it did not end.
int WaitGathering(pid_t pid, std::set<pid_t>& children, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        children.merge(ChildrenOf(pid));
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return status;
        }
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

// The children are flashed slowly enough (realistic timing) that a stop finds them at any stage:
// not yet started, setting up, or flashing.
TEST(FlashAllStop, ASignalToTheParentAtAnyMomentEndsTheRunInterruptedWithNoChildLeft) {
    for (const auto after : {0ms, 20ms, 300ms}) {
        const pid_t parent = StartFlash(
            {"--simulate=realistic", "--simulate-devices", "3", "--all", "--no-log-file", IMAGE});
        ASSERT_GT(parent, 0);
        std::set<pid_t> children;
        const auto until = std::chrono::steady_clock::now() + after;
        while (std::chrono::steady_clock::now() < until) {
            children.merge(ChildrenOf(parent));
            std::this_thread::sleep_for(1ms);
        }
        ::kill(parent, SIGTERM);
        const int status = WaitGathering(parent, children, 60s);
        ASSERT_NE(status, -1) << after.count() << " ms: the run did not end";
        ASSERT_TRUE(WIFEXITED(status))
            << after.count() << " ms: killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), EXIT_INTERRUPTED) << after.count() << " ms";
        for (const pid_t child : children) {
            EXPECT_FALSE(Running(child)) << after.count() << " ms: child " << child;
        }
    }
}

// A parent killed outright cannot stop its children: the system asks them to stop for it, and
// they end as interrupted runs do, on their own.
TEST(FlashAllStop, ChildrenOfAKilledParentStopToo) {
    const pid_t parent = StartFlash(
        {"--simulate=realistic", "--simulate-devices", "2", "--all", "--no-log-file", IMAGE});
    ASSERT_GT(parent, 0);
    std::set<pid_t> children;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (children.size() < 2 && std::chrono::steady_clock::now() < until) {
        children.merge(ChildrenOf(parent));
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(children.size(), 2u) << "the children never started";
    std::this_thread::sleep_for(300ms);  // into their runs
    ::kill(parent, SIGKILL);
    int status = 0;
    ::waitpid(parent, &status, 0);
    const auto stopBy = std::chrono::steady_clock::now() + 30s;
    for (const pid_t child : children) {
        while (Running(child) && std::chrono::steady_clock::now() < stopBy) {
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_FALSE(Running(child)) << "child " << child << " went on flashing";
    }
}

}  // namespace
}  // namespace brenvo::flash::test
