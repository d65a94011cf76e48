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
std::atomic<int> Creating{0};    // threads between registering a file and creating it
// Whether this thread counts in Creating. Initial-exec: read in the signal handler, where a
// lazily allocated thread-local could call malloc.
__attribute__((tls_model("initial-exec"))) thread_local volatile std::sig_atomic_t CreatingHere = 0;

static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<int>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

void RemoveRegisteredAndEnd(int signal)
{
    Ending.store(true);
    // A thread that has registered a file creates it within microseconds; wait for that (a few
    // seconds at most, should its file system hang), so its file goes too. This thread, when it
    // was creating one, does not go on: its file is there or never will be.
    const int own = CreatingHere ? 1 : 0;
    for (int waited = 0; Creating.load() > own && waited < 3000; ++waited) {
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

// Unmarked before it is uncounted, the reverse of entering.
void LeaveCreating()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    CreatingHere = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    Creating.fetch_sub(1);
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

CreatingRegistered::CreatingRegistered()
{
    // Counted before it is marked, so a handler here that sees the mark sees the count too (one
    // arriving in between waits out its few seconds, then removes what is registered).
    Creating.fetch_add(1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    CreatingHere = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // Once a handler has begun, the process is ending: nothing more is created.
    if (Ending.load()) {
        LeaveCreating();
        for (;;)
            pause();
    }
}

CreatingRegistered::~CreatingRegistered()
{
    LeaveCreating();
}

// A write past it would send SIGXFSZ, which by default ends the process at once: a safe
// writer's temporary stays behind, and the other documents of a batch, or a window's unsaved
// work, go with it. Caught (a handler, unlike ignoring it, is not passed on to programs started
// later), the write fails with EFBIG, reported like a full disk.
void FailWritesPastFileSizeLimit()
{
    struct sigaction before {};
    if (sigaction(SIGXFSZ, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = [](int) {};
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}
