// The stop flag and its handlers (see stop_signal.h).
#include "tools/scanpm/stop_signal.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace scanpm {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// g_tell doubles as the armed mark: at -1 a stop just sets the flag, and from 0 up it is the
// descriptor the handler writes to.
std::atomic<int> g_tell{-1}, g_told{-1}, g_status{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onStopSignal(int) {
    // Reading the descriptor and leaving -1 is one step, so a second stop signal that interrupts
    // this handler finds -1 and sets the flag instead of writing another byte.
    const int tell = g_tell.exchange(-1);
    if (tell >= 0) {
        const char stop = 's';
        char done = 0;
        while (::write(tell, &stop, 1) < 0 && errno == EINTR) {
        }
        // End of file or an error other than EINTR ends the wait as well, so a partner that has
        // closed its end does not keep the process from exiting.
        while (::read(g_told.load(), &done, 1) < 0 && errno == EINTR) {
        }
        ::_exit(g_status.load());
    }
    g_stop.store(true);
}

}  // namespace

bool stopRequested() {
    return g_stop.load();
}

const std::atomic<bool>& stopFlag() {
    return g_stop;
}

void installStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a write blocked on the screen returns
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(s, &sa, nullptr);
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A blocked mask is inherited from whoever started the process, and with it the handlers above
    // would never run.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, s);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void armEndOnStop(int tell, int told, int status) {
    g_status.store(status);
    g_told.store(told);
    // Stored last: a handler that sees the descriptor here must already find the matching g_told
    // and g_status.
    g_tell.store(tell);
}

void disarmEndOnStop() {
    g_tell.store(-1);
}

SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
}

SignalsBlocked::~SignalsBlocked() {
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace scanpm
