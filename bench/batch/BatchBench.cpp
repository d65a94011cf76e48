// Writing many documents: one commit (flush and rename) per document against CommitTogether in
// groups of BatchCommitLimit(), on the same threads, files and folder, interleaved in one run.
// Usage: bench_batch FOLDER [FILES [BYTES [RUNS]]]   (FOLDER: where the documents are written)
#include "SafeFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Job {
    std::string folder;
    int files;
    std::string bytes;
    int threads;
};

// Runs `work(i)` for every i below `count` on `threads` threads.
template <class Work>
void OnThreads(int count, int threads, const Work& work)
{
    std::atomic<int> next{0};
    auto loop = [&] {
        for (int i = next++; i < count; i = next++)
            work(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(loop);
    loop();
    for (auto& thread : pool)
        thread.join();
}

std::string PathOf(const std::string& folder, int i)
{
    return folder + "/doc" + std::to_string(i) + ".png_.svg";
}

void OneByOne(const Job& job, const std::string& folder)
{
    OnThreads(job.files, job.threads, [&](int i) { SaveBytesFile(job.bytes.data(), job.bytes.size(), PathOf(folder, i)); });
}

void Batched(const Job& job, const std::string& folder)
{
    const int group = int(BatchCommitLimit());
    for (int first = 0; first < job.files; first += group) {
        const int count = std::min(group, job.files - first);
        std::vector<std::unique_ptr<SafeFile>> files(static_cast<std::size_t>(count));
        OnThreads(count, job.threads, [&](int i) {
            files[std::size_t(i)] = std::make_unique<SafeFile>(PathOf(folder, first + i));
            files[std::size_t(i)]->Write(job.bytes.data(), job.bytes.size());
        });
        std::vector<SafeFile*> batch;
        for (auto& file : files)
            batch.push_back(file.get());
        for (const std::exception_ptr& failure : CommitTogether(batch)) {
            if (failure)
                std::rethrow_exception(failure);
        }
    }
}

// Milliseconds for one way of writing into a fresh folder; the folder is removed afterwards, untimed.
double Time(const Job& job, void (*way)(const Job&, const std::string&), int run)
{
    const std::string folder = job.folder + "/run" + std::to_string(run);
    std::filesystem::create_directories(folder);
    const auto start = Clock::now();
    way(job, folder);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::filesystem::remove_all(folder);
    return ms;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_batch FOLDER [FILES [BYTES [RUNS]]]\n");
        return 2;
    }
    const int files = argc > 2 ? std::atoi(argv[2]) : 2000;
    // A 200 KB PNG's document: Base64 with a line break every 76 characters, and the template.
    const std::size_t bytes = argc > 3 ? std::size_t(std::atol(argv[3])) : 200000 * 4 / 3 + 200000 / 57 * 2 + 480;
    const int runs = argc > 4 ? std::atoi(argv[4]) : 5;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("%d documents of %zu bytes in %s, median of %d interleaved runs; group of %zu\n", files, bytes,
                argv[1], runs, BatchCommitLimit());
    std::printf("%8s %14s %14s %8s\n", "threads", "one-by-one ms", "batched ms", "ratio");
    for (int threads : {1, 4, cores}) {
        const Job job{argv[1], files, std::string(bytes, 'Q'), threads};
        std::vector<double> single, batched;
        for (int run = 0; run < runs; ++run) {
            // Alternating which goes first, so neither always meets the other's leftovers.
            if (run % 2 == 0) {
                single.push_back(Time(job, OneByOne, run));
                batched.push_back(Time(job, Batched, run));
            } else {
                batched.push_back(Time(job, Batched, run));
                single.push_back(Time(job, OneByOne, run));
            }
        }
        std::printf("%8d %14.1f %14.1f %8.2f\n", threads, Median(single), Median(batched),
                    Median(batched) / Median(single));
    }
    return 0;
}
