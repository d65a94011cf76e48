// Writing many documents: one commit (flush and rename) per document against CommitTogether in
// groups of BatchCommitLimit(), and against the durable file work alone (the floor), on the same
// threads, files and folder, interleaved in one run.
// Usage: bench_batch FOLDER [FILES [BYTES [RUNS]]]   (FOLDER: where the documents are written)
#include "FloorFiles.h"
#include "SafeFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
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

std::string PathOf(const std::string& folder, int i)
{
    return folder + "/doc" + std::to_string(i) + ".png_.svg";
}

void OneByOne(const Job& job, const std::string& folder)
{
    OnThreads(job.threads, std::size_t(job.files),
              [&](int, std::size_t i) { SaveBytesFile(job.bytes.data(), job.bytes.size(), PathOf(folder, int(i))); });
}

void Batched(const Job& job, const std::string& folder)
{
    const int group = int(BatchCommitLimit());
    for (int first = 0; first < job.files; first += group) {
        const int count = std::min(group, job.files - first);
        std::vector<std::unique_ptr<SafeFile>> files(static_cast<std::size_t>(count));
        OnThreads(job.threads, std::size_t(count), [&](int, std::size_t i) {
            files[i] = std::make_unique<SafeFile>(PathOf(folder, first + int(i)));
            files[i]->Write(job.bytes.data(), job.bytes.size());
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

// The file work alone, made durable as cheaply as it can be: every temporary written (its
// writeback started at once), one syncfs, then the renames. No checks, locks or grouping.
void DurableFloor(const Job& job, const std::string& folder)
{
    std::vector<std::string> temporaries(static_cast<std::size_t>(job.files));
    std::atomic<bool> failed{false};
    OnThreads(job.threads, temporaries.size(), [&](int thread, std::size_t i) {
        temporaries[i] = FloorTemporary(PathOf(folder, int(i)), thread);
        if (!WriteTemporary(temporaries[i], job.bytes.data(), job.bytes.size(), true))
            failed = true;
    });
    failed = failed || !SyncFileSystem(folder);
    OnThreads(job.threads, temporaries.size(), [&](int, std::size_t i) {
        if (!RenameIntoPlace(temporaries[i], PathOf(folder, int(i))))
            failed = true;
    });
    if (failed)
        throw std::runtime_error("the floor could not write " + folder);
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
    std::printf("%8s %14s %14s %14s %10s %10s\n", "threads", "one-by-one ms", "batched ms", "floor ms", "batched/1", "/floor");
    using Way = void (*)(const Job&, const std::string&);
    const Way ways[] = {OneByOne, Batched, DurableFloor};
    for (int threads : {1, 4, cores}) {
        const Job job{argv[1], files, std::string(bytes, 'Q'), threads};
        std::vector<double> times[3];
        for (int run = 0; run < runs; ++run) {
            // The order reversed every other run, so none always meets another's leftovers.
            for (int k = 0; k < 3; ++k) {
                const int way = run % 2 == 0 ? k : 2 - k;
                times[way].push_back(Time(job, ways[way], run));
            }
        }
        const double single = Median(times[0]), batched = Median(times[1]), floor = Median(times[2]);
        std::printf("%8d %14.1f %14.1f %14.1f %10.2f %10.2f\n", threads, single, batched, floor, batched / single,
                    batched / floor);
    }
    return 0;
}
