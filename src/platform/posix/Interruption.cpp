#include "Interruption.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace brenvo::platform {
namespace {

// Lock-free on every platform we build for, so the handler's store is async-signal-safe.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
    g_interrupted.store(true);
}

void Install() {
    struct sigaction stop {};
    stop.sa_handler = OnStopSignal;
    sigemptyset(&stop.sa_mask);
    // No SA_RESTART: a blocking read of a slow file returns EINTR, and the run looks at the flag.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(signal, &stop, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // A file-size limit (ulimit -f) that a log line or a report reaches is a failed write the
    // run tells, like a full disk, never the end of a run that is programming a device.
    for (int signal : {SIGPIPE, SIGXFSZ}) {
        ::sigaction(signal, &ignore, nullptr);
    }
    // A parent that starts this program for one device of several starts it with the stop
    // signals blocked, so that a stop sent before this point is not death by the signal: it has
    // waited, and is taken now.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stopSignals, signal);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
}

}  // namespace

const std::atomic<bool>& InstallInterruptHandlers() {
    static const bool installed = (Install(), true);
    (void)installed;
    return g_interrupted;
}

}  // namespace brenvo::platform
