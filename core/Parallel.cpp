#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Helper threads kept from one call to the next. A run that commits many groups of documents
// would otherwise start and end threads for each group, and mapping and unmapping their stacks
// stalls the page faults of every other thread and interrupts every core to flush its TLB.
struct Helpers {
    std::mutex busy; // one call at a time uses the helpers
    std::mutex mutex;
    std::condition_variable wake;     // a call wants helpers
    std::condition_variable finished; // a helper has left its share of the work
    std::condition_variable arrived;  // a helper has begun to run
    std::size_t started = 0;          // helper threads running; they end with the process
    std::size_t running = 0;          // of those, the ones that have begun to run
    std::size_t wanted = 0;           // helpers the current call may still take
    std::size_t working = 0;          // helpers in the current call's work
    const std::function<void()>* share = nullptr;

    void Serve()
    {
        std::unique_lock lock(mutex);
        ++running;
        arrived.notify_all();
        for (;;) {
            wake.wait(lock, [&] { return wanted > 0; });
            --wanted;
            ++working;
            const std::function<void()>& work = *share;
            lock.unlock();
            work();
            lock.lock();
            if (--working == 0)
                finished.notify_one();
        }
    }

    // Starts helpers up to `count`; where the system refuses more, those running share the work.
    // Returns once each has begun to run: the process may end as soon as the call that started
    // them returns, and a thread still starting then finds its start-up state gone (under Wine,
    // a crash at the end of a batch whose one commit had started them).
    void StartUpTo(std::size_t count, std::unique_lock<std::mutex>& lock)
    {
        try {
            while (started < count) {
                std::thread(&Helpers::Serve, this).detach();
                ++started;
            }
        } catch (const std::system_error&) {
        }
        arrived.wait(lock, [&] { return running == started; });
    }
};

// Never destroyed: its threads wait on it until the process ends.
Helpers& TheHelpers()
{
    static Helpers& helpers = *new Helpers;
    return helpers;
}

// Each call with threads of its own, for a call made while another one uses the helpers.
void OnOwnThreads(std::size_t count, std::size_t most, const std::function<void()>& share)
{
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 1; t < std::min(count, most); ++t)
            threads.emplace_back(share);
    } catch (const std::system_error&) {
        // Fewer threads than asked: those started and this one share the work.
    }
    share();
    for (auto& thread : threads)
        thread.join();
}

} // namespace

void ForEachInParallel(std::size_t count, std::size_t most, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    const std::function<void()> share = [&] {
        for (std::size_t k = next++; k < count; k = next++)
            work(k);
    };
    if (std::min(count, most) <= 1) {
        share();
        return;
    }
    Helpers& helpers = TheHelpers();
    // From within another call's work, or beside a call on another thread.
    std::unique_lock busy(helpers.busy, std::try_to_lock);
    if (!busy.owns_lock()) {
        OnOwnThreads(count, most, share);
        return;
    }
    {
        std::unique_lock lock(helpers.mutex);
        helpers.StartUpTo(std::min(count, most) - 1, lock);
        helpers.share = &share;
        helpers.wanted = std::min(std::min(count, most) - 1, helpers.started);
    }
    helpers.wake.notify_all();
    std::exception_ptr failure;
    try {
        share();
    } catch (...) {
        failure = std::current_exception();
    }
    // Helpers that have not taken their share yet find nothing left: none may begin it now.
    std::unique_lock lock(helpers.mutex);
    helpers.wanted = 0;
    helpers.finished.wait(lock, [&] { return helpers.working == 0; });
    helpers.share = nullptr;
    if (failure)
        std::rethrow_exception(failure);
}
