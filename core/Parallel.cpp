#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

void ForEachInParallel(std::size_t count, std::size_t most, const std::function<void(std::size_t)>& work)
{
    std::atomic<std::size_t> next{0};
    auto share = [&] {
        for (std::size_t k = next++; k < count; k = next++)
            work(k);
    };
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
