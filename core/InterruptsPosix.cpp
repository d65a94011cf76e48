#include "Interrupts.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace {

// Every signal sent from outside whose default action ends the process. Left out: SIGKILL,
// which cannot be caught; SIGXFSZ, which the safe writer turns into a failing write; and the
// ones a fault of the program itself raises (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGSYS,
// SIGTRAP), whose leftovers the next write beside them removes.
constexpr int FixedEndingSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGXCPU, SIGUSR1, SIGUSR2,
                                      SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,
#ifdef SIGSTKFLT
                                      SIGSTKFLT,
#endif
};

// Those, and the real-time signals the C library leaves to programs.
sigset_t EndingSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : FixedEndingSignals)
        sigaddset(&signals, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&signals, signal);
    return signals;
}

// Enough for every temporary of a batch commit (see BatchCommitLimit) plus the files being written.
constexpr int TableSize = 1024;

std::atomic<const char*> Registered[TableSize];
std::atomic<int> NextFree{0};  // where the search for a free slot starts, so it is short
std::atomic<bool> Ending{false}; // a handler has begun to remove files
std::atomic<int> Creating{0};    // threads between creating a file and registering it

static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");
static_assert(sizeof(sigset_t) <= sizeof(InterruptsDeferred{}), "room for the saved signal mask");

void RemoveRegisteredAndEnd(int signal)
{
    Ending.store(true);
    // A thread that has just created a file registers it within microseconds; wait for that
    // (a few seconds at most, should its file system hang), so its file goes too.
    for (int waited = 0; Creating.load() > 0 && waited < 3000; ++waited) {
        const timespec millisecond{0, 1000000};
        nanosleep(&millisecond, nullptr);
    }
    for (auto& slot : Registered) {
        if (const char* path = slot.load())
            unlink(path);
    }
    // SA_RESETHAND gave the signal back its default action; it is blocked while this handler
    // runs, so it ends the process as soon as the handler returns.
    raise(signal);
}

void InstallHandlers()
{
    struct sigaction action {};
    action.sa_handler = RemoveRegisteredAndEnd;
    action.sa_flags = SA_RESETHAND;
    // One handler at a time: the first signal decides how the process ends.
    action.sa_mask = EndingSignals();
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&action.sa_mask, signal) != 1)
            continue;
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && !(before.sa_flags & SA_SIGINFO)
            && before.sa_handler == SIG_DFL)
            sigaction(signal, &action, nullptr);
    }
}

} // namespace

int RemoveOnInterrupt(const char* path)
{
    static std::once_flag installed;
    std::call_once(installed, InstallHandlers);
    const int start = NextFree.load(std::memory_order_relaxed);
    for (int i = 0; i < TableSize; ++i) {
        const int slot = (start + i) % TableSize;
        const char* empty = nullptr;
        if (Registered[slot].compare_exchange_strong(empty, path)) {
            NextFree.store((slot + 1) % TableSize, std::memory_order_relaxed);
            return slot;
        }
    }
    return -1;
}

void ForgetOnInterrupt(int ticket)
{
    if (ticket < 0)
        return;
    Registered[ticket].store(nullptr);
    NextFree.store(ticket, std::memory_order_relaxed);
    // A handler in another thread may have read the path before it was cleared and be about to
    // remove it; the caller must not free or reuse it then. The process is ending anyway.
    while (Ending.load())
        pause();
}

InterruptsDeferred::InterruptsDeferred()
{
    static const sigset_t deferred = EndingSignals();
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &deferred, &saved);
    std::memcpy(savedMask_, &saved, sizeof saved);
    // Another thread's handler waits for this window to close before it removes the files.
    // Once one has begun, the process is ending: nothing more is created.
    Creating.fetch_add(1);
    if (Ending.load()) {
        Creating.fetch_sub(1);
        for (;;)
            pause();
    }
}

InterruptsDeferred::~InterruptsDeferred()
{
    Creating.fetch_sub(1);
    sigset_t saved;
    std::memcpy(&saved, savedMask_, sizeof saved);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}
