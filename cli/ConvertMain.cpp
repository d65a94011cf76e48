// quorvia-convert: the window's PNG to SVG wrapping, for scripts and many files, without a display.
#include "CommandLine.h"
#include "ConvertMain.h"
#include "Failure.h"
#include "FileInput.h"
#include "MemoryBudget.h"
#include "Parallel.h"
#include "Paths.h"
#include "PngHeader.h"
#include "PngImage.h"
#include "Printing.h"
#include "Processor.h"
#include "Process.h"
#include "RenderMode.h"
#include "RenderOptions.h"
#include "SafeFile.h"
#include "SvgDocument.h"
#include "SvgPayload.h"
#include "SystemError.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

enum ExitCode { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// What a file that succeeded prints on standard output: a name (the document written, or the
// picture described), and for --info what follows it on its line.
struct Listing {
    std::string Name;
    std::string Detail;
};

// One file's work: returns what to print on standard output, throws the failure's message.
// Given `pending`, a document is left there written but not committed, for the batch commit.
// `buffers` are the calling thread's, kept from one file to the next.
using FileTask =
    std::function<Listing(const std::string& file, std::unique_ptr<SafeFile>* pending, WrapBuffers& buffers)>;

Listing WrapOne(const std::string& file, std::unique_ptr<SafeFile>* pending, WrapBuffers& buffers)
{
    const std::string output = SvgOutputPath(file);
    const auto sizeFromHead = [](const std::uint8_t* head, std::size_t size) {
        // A header the reader would refuse gives no size worth writing: refused with its message.
        const PngHeader header = ParseCheckedPngHeader(head, size);
        return ImageSize{header.Width, header.Height};
    };
    if (pending != nullptr)
        *pending = WritePngWrapper(SvgTemplateText, file, output, sizeFromHead, buffers);
    else
        WrapPngFile(SvgTemplateText, file, output, sizeFromHead);
    return {output, {}};
}

// The decoded bytes must start as a PNG the reader would open, or nothing is written.
void CheckEmbeddedPng(const std::uint8_t* head, std::size_t size)
{
    try {
        ParseCheckedPngHeader(head, size);
    } catch (const Failure&) {
        throw Failure("The embedded data is not a PNG picture");
    }
}

Listing ExtractOne(const std::string& file, std::unique_ptr<SafeFile>* pending, WrapBuffers&)
{
    const std::string output = file + "_.png";
    if (pending != nullptr)
        *pending = WritePayloadFile(file, output, CheckEmbeddedPng);
    else
        ExtractPayloadFile(file, output, CheckEmbeddedPng);
    return {output, {}};
}

// Decodes the whole picture, so a damaged file fails here as it does in the window.
Listing InfoOne(const std::string& file, std::unique_ptr<SafeFile>*, WrapBuffers&)
{
    TPngImage image;
    image.LoadFromFile(file);
    const PngHeader& header = image.Header();
    return {file, ": " + std::to_string(header.Width) + "x" + std::to_string(header.Height) + ", color type "
         + std::to_string(header.ColorType) + ", bit depth " + std::to_string(header.BitDepth)
         + ", interlace method " + std::to_string(header.Interlace)};
}

struct Outcome {
    Listing Output; // printed on standard output when the file succeeded
    std::string Error;  // printed on standard error otherwise
    std::unique_ptr<SafeFile> Pending; // a batch's document, written and waiting for its commit
};

void SetError(Outcome& outcome, const std::string& file, const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        outcome.Error = Quoted(file) + ": " + FailureText(OutOfMemory());
    } catch (const std::exception& failure) {
        outcome.Error = Quoted(file) + ": " + FailureText(failure);
    }
}

Outcome RunTask(const FileTask& task, const std::string& file, bool batch, WrapBuffers& buffers)
{
    Outcome outcome;
    try {
        outcome.Output = task(file, batch ? &outcome.Pending : nullptr, buffers);
    } catch (...) {
        outcome.Pending.reset();
        SetError(outcome, file, std::current_exception());
    }
    return outcome;
}

// Refuses, before anything is put in place, a document whose path leads to the destination or
// the document of an earlier file of the run: it would replace that file's document.
void RefuseClaimed(const std::string& file, Outcome& outcome, RunClaims& claims)
{
    try {
        claims.Claim(*outcome.Pending, file);
    } catch (...) {
        outcome.Pending.reset();
        SetError(outcome, file, std::current_exception());
    }
}

// Makes a group's written documents durable with one flush per file system, each refused first
// whose path leads to what an earlier file of the run claimed; a document refused or whose flush
// fails reports that failure instead of its path. Those left pending are then put in place.
void FlushGroup(const std::vector<std::string>& files, std::vector<Outcome>& outcomes, std::size_t begin,
                std::size_t end, RunClaims& claims)
{
    std::vector<SafeFile*> pending;
    std::vector<std::size_t> owners;
    for (std::size_t i = begin; i < end; ++i) {
        if (outcomes[i].Pending)
            RefuseClaimed(files[i], outcomes[i], claims);
        if (outcomes[i].Pending) {
            pending.push_back(outcomes[i].Pending.get());
            owners.push_back(i);
        }
    }
    const std::vector<std::exception_ptr> failures = FlushTogether(pending);
    for (std::size_t k = 0; k < owners.size(); ++k) {
        if (failures[k]) {
            SetError(outcomes[owners[k]], files[owners[k]], failures[k]);
            outcomes[owners[k]].Pending.reset();
        }
    }
}

// Puts a flushed document in place; one whose rename fails reports that failure instead.
void PutInPlace(const std::string& file, Outcome& outcome)
{
    if (!outcome.Pending)
        return;
    try {
        outcome.Pending->PutInPlace();
    } catch (...) {
        SetError(outcome, file, std::current_exception());
    }
    outcome.Pending.reset();
}

// Puts a flushed group's documents in place from helper threads, as many as a group on a disk
// needs: there each rename's freeing of the document it replaces may wait for the device (where
// the file system discards the freed blocks), and these waits overlap.
void PlaceGroup(const std::vector<std::string>& files, std::vector<Outcome>& outcomes, std::size_t begin,
                std::size_t end)
{
    ForEachInParallel(end - begin, 16, [&](std::size_t k) { PutInPlace(files[begin + k], outcomes[begin + k]); });
}

// Whether every document of the group waiting to be put in place is in memory.
bool GroupInMemory(const std::vector<Outcome>& outcomes, std::size_t begin, std::size_t end)
{
    return std::all_of(outcomes.begin() + long(begin), outcomes.begin() + long(end),
                       [](const Outcome& outcome) { return !outcome.Pending || outcome.Pending->InMemory(); });
}

// Returns whether the file succeeded. With `null`, each line printed on standard output ends
// in NUL and names go out as they are.
bool PrintOutcome(const Outcome& outcome, bool null)
{
    if (outcome.Error.empty()) {
        const std::string line = (null ? outcome.Output.Name : Quoted(outcome.Output.Name)) + outcome.Output.Detail;
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc(null ? '\0' : '\n', stdout);
        return true;
    }
    // Keeps the two streams in order when they go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", outcome.Error.c_str());
    return false;
}

// Files the threads have finished, for the main thread that prints them in order. Finishing a
// file takes no lock shared by all threads: only the file the main thread waits for wakes it.
// A mutex and condition variable, not std::atomic::wait: under MinGW's runtime such a wait
// missed its wake-up now and then, and the tool hung.
class FilesDone {
public:
    explicit FilesDone(std::size_t count) : done_(count) {}

    void MarkDone(std::size_t i)
    {
        done_[i].store(true);
        if (waitingFor_.load() == i) {
            std::lock_guard lock(mutex_);
            woken_.notify_one();
        }
    }

    void WaitFor(std::size_t i)
    {
        waitingFor_.store(i);
        std::unique_lock lock(mutex_);
        woken_.wait(lock, [&] { return done_[i].load(); });
        waitingFor_.store(NoFile);
    }

private:
    static constexpr std::size_t NoFile = SIZE_MAX;
    std::vector<std::atomic<bool>> done_;
    std::atomic<std::size_t> waitingFor_{NoFile};
    std::mutex mutex_;
    std::condition_variable woken_;
};

// Shut until every thread exists (see StartThreads).
class StartGate {
public:
    void Wait()
    {
        if (open_.load())
            return;
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return open_.load(); });
    }

    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_.store(true);
        }
        opened_.notify_all();
    }

private:
    std::atomic<bool> open_{false};
    std::mutex mutex_;
    std::condition_variable opened_;
};

// A batch's work on several threads. Each file is written; once its whole group is, the main
// thread flushes the group (the groups in order, so the run's claims are taken in order); then,
// for a group in memory, the threads put its documents in place themselves, taking those before
// new files to write: the renames go on beside the writing of the next group, no thread waits
// for a committer, and the main thread wakes twice a group (written, in place), not once a file.
// A group on a disk the main thread puts in place itself, with helpers (see PlaceGroup).
// A file is begun only once every group two before its own is in place, so at most two groups
// hold open files at a time, which BatchCommitLimit allows for; none before Open.
class BatchProgress {
public:
    struct Job {
        enum { Write, Place, None } Kind;
        std::size_t File;
    };

    BatchProgress(std::size_t count, std::size_t groupSize)
        : count_(count), groupSize_(groupSize), written_(GroupCount()), placed_(GroupCount())
    {
    }

    std::size_t GroupCount() const { return (count_ + groupSize_ - 1) / groupSize_; }
    std::size_t GroupBegin(std::size_t group) const { return group * groupSize_; }
    std::size_t GroupEnd(std::size_t group) const { return std::min(count_, (group + 1) * groupSize_); }

    // For the threads: the next document to put in place, else the next file to write, waiting
    // while there is neither; None once every file has been taken for both.
    Job Next()
    {
        for (;;) {
            std::size_t file = 0;
            if (TakePlace(file))
                return {Job::Place, file};
            file = nextWrite_.load();
            if (file < writable_.load()) {
                if (nextWrite_.compare_exchange_weak(file, file + 1))
                    return {Job::Write, file};
                continue;
            }
            if (SpinUntilJob())
                continue;
            std::unique_lock lock(mutex_);
            jobs_.wait(lock, [&] { return HasJob() || AllTaken(); });
            if (!HasJob())
                return {Job::None, 0};
        }
    }

    void Written(std::size_t file)
    {
        const std::size_t group = file / groupSize_;
        if (written_[group].fetch_add(1) + 1 == GroupSize(group)) {
            std::lock_guard lock(mutex_);
            progress_.notify_one();
        }
    }

    void Placed(std::size_t file)
    {
        const std::size_t group = file / groupSize_;
        if (placed_[group].fetch_add(1) + 1 != GroupSize(group))
            return;
        {
            std::lock_guard lock(mutex_);
            CountPlacedGroups();
        }
        jobs_.notify_all();
    }

    // The next flushed document to put in place, if any.
    bool TakePlace(std::size_t& file)
    {
        file = nextPlace_.load();
        while (file < placeable_.load()) {
            if (nextPlace_.compare_exchange_weak(file, file + 1))
                return true;
        }
        return false;
    }

    // For the main thread.
    void Open() { Publish(writable_, std::min(count_, 2 * groupSize_)); }

    void WaitUntilWritten(std::size_t group)
    {
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [&] { return written_[group].load() == GroupSize(group); });
    }

    // The group's documents may now be put in place.
    void Flushed(std::size_t group) { Publish(placeable_, GroupEnd(group)); }

    // The group's documents are in place, put there by the main thread itself.
    void PlacedHere(std::size_t group)
    {
        {
            std::lock_guard lock(mutex_);
            nextPlace_.store(GroupEnd(group));
            placeable_.store(GroupEnd(group));
            placed_[group].store(GroupSize(group));
            CountPlacedGroups();
        }
        jobs_.notify_all();
    }

    void WaitUntilPlaced(std::size_t group)
    {
        std::unique_lock lock(mutex_);
        progress_.wait(lock, [&] { return groupsPlaced_ > group; });
    }

private:
    std::size_t GroupSize(std::size_t group) const { return GroupEnd(group) - GroupBegin(group); }
    bool HasJob() const { return nextPlace_.load() < placeable_.load() || nextWrite_.load() < writable_.load(); }
    bool AllTaken() const { return nextPlace_.load() >= count_ && nextWrite_.load() >= count_; }

    // A thread without a job spins a while (about what the threads take to start, or the last
    // group to be flushed) before it sleeps: a sleeping thread is woken onto a processor of the
    // scheduler's choosing, and woken together at the start, two threads shared one processor
    // for tens of milliseconds while another stood idle.
    bool SpinUntilJob() const
    {
        return SpinUntil([this] { return HasJob() || AllTaken(); }) && !AllTaken();
    }

    // Groups count as in place in order: one whose last rename ends before that of the group
    // before it waits for it. Under mutex_.
    void CountPlacedGroups()
    {
        while (groupsPlaced_ < GroupCount() && placed_[groupsPlaced_].load() == GroupSize(groupsPlaced_))
            ++groupsPlaced_;
        writable_.store(std::min(count_, (groupsPlaced_ + 2) * groupSize_));
        progress_.notify_one();
    }

    void Publish(std::atomic<std::size_t>& end, std::size_t value)
    {
        {
            std::lock_guard lock(mutex_);
            end.store(value);
        }
        jobs_.notify_all();
    }

    const std::size_t count_;
    const std::size_t groupSize_;
    std::atomic<std::size_t> nextWrite_{0};
    std::atomic<std::size_t> nextPlace_{0};
    std::atomic<std::size_t> writable_{0};  // files below it may be begun (changed under mutex_)
    std::atomic<std::size_t> placeable_{0}; // files below it are flushed (changed under mutex_)
    std::vector<std::atomic<std::size_t>> written_; // per group, files written or failed
    std::vector<std::atomic<std::size_t>> placed_;  // per group, documents put in place or failed
    std::size_t groupsPlaced_ = 0;                  // under mutex_
    std::mutex mutex_;
    std::condition_variable jobs_;     // the threads wait here
    std::condition_variable progress_; // the main thread waits here
};

// How many threads the open-file limit leaves room for, so that a low limit makes the run slower
// rather than failing files: each thread holds its input and its output open, and the run holds
// `held` more (a batch's written documents) besides standard input, output and error and the
// folder that a search for stale temporaries reads, with the file it looks at there.
std::size_t ThreadsWithinOpenFileLimit(std::size_t held)
{
    const std::size_t limit = OpenFileLimit();
    const std::size_t besides = held + 5;
    return limit > besides + 2 ? (limit - besides) / 2 : 1;
}

// Up to `count` threads running `work`; fewer where the system refuses more, none for one (the
// files are then done on the main thread, between the prints). The threads should wait for a
// gate the caller opens once this returns: each new thread's stack is mapped under the lock
// that every page fault of the running ones takes too, and with them already at work the last
// threads took 6-21 ms to start at -j 15.
std::vector<std::thread> StartThreads(std::size_t count, const std::function<void()>& work)
{
    std::vector<std::thread> threads;
    try {
        for (std::size_t t = 0; count > 1 && t < count; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // The system refused more threads: those started share the work.
    }
    return threads;
}

// Prints each outcome in [begin, end) in argument order; false when one of them failed.
bool PrintOutcomes(std::vector<Outcome>& outcomes, std::size_t begin, std::size_t end, bool null)
{
    bool succeeded = true;
    for (std::size_t i = begin; i < end; ++i) {
        const Outcome outcome = std::move(outcomes[i]);
        succeeded = PrintOutcome(outcome, null) && succeeded;
    }
    return succeeded;
}

// Files that write nothing, or a single one: each outcome printed as soon as it and all before
// it are done.
int RunEach(const std::vector<std::string>& files, std::size_t threadCount, const FileTask& task, bool null)
{
    const std::size_t count = files.size();
    std::vector<Outcome> outcomes(count);
    FilesDone done(count);
    StartGate gate;
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads = StartThreads(threadCount, [&] {
        gate.Wait();
        WrapBuffers buffers;
        for (std::size_t i = next++; i < count; i = next++) {
            outcomes[i] = RunTask(task, files[i], false, buffers);
            done.MarkDone(i);
        }
    });
    gate.Open();
    WrapBuffers ownBuffers;
    int exitCode = ExitOk;
    for (std::size_t i = 0; i < count; ++i) {
        if (threads.empty())
            outcomes[i] = RunTask(task, files[i], false, ownBuffers);
        else
            done.WaitFor(i);
        if (!PrintOutcomes(outcomes, i, i + 1, null))
            exitCode = ExitFailed;
    }
    for (auto& thread : threads)
        thread.join();
    return exitCode;
}

// Several files to write, committed in groups (one flush per file system instead of one per
// file), each group's outcomes printed once its documents are in place.
int RunBatch(const std::vector<std::string>& files, std::size_t threadCount, std::size_t groupSize,
             const FileTask& task, bool null)
{
    // With a processor to spare, the main thread helps put a group in memory in place instead of
    // sleeping until the threads have.
    const bool mainHelps = threadCount < std::size_t(UsableCoreCount());
    std::vector<Outcome> outcomes(files.size());
    BatchProgress progress(files.size(), groupSize);
    std::vector<std::thread> threads = StartThreads(threadCount, [&] {
        WrapBuffers buffers;
        for (auto job = progress.Next(); job.Kind != BatchProgress::Job::None; job = progress.Next()) {
            if (job.Kind == BatchProgress::Job::Write) {
                outcomes[job.File] = RunTask(task, files[job.File], true, buffers);
                progress.Written(job.File);
            } else {
                PutInPlace(files[job.File], outcomes[job.File]);
                progress.Placed(job.File);
            }
        }
    });
    progress.Open();
    WrapBuffers ownBuffers;
    RunClaims claims;
    int exitCode = ExitOk;
    for (std::size_t group = 0; group < progress.GroupCount(); ++group) {
        const std::size_t begin = progress.GroupBegin(group);
        const std::size_t end = progress.GroupEnd(group);
        if (threads.empty()) {
            for (std::size_t i = begin; i < end; ++i)
                outcomes[i] = RunTask(task, files[i], true, ownBuffers);
            FlushGroup(files, outcomes, begin, end, claims);
            PlaceGroup(files, outcomes, begin, end);
        } else {
            progress.WaitUntilWritten(group);
            FlushGroup(files, outcomes, begin, end, claims);
            // In memory the renames are work for the processors, done by the threads between
            // their files; on a disk they wait for it, on threads of their own.
            if (GroupInMemory(outcomes, begin, end)) {
                progress.Flushed(group);
                for (std::size_t file = 0; mainHelps && progress.TakePlace(file);) {
                    PutInPlace(files[file], outcomes[file]);
                    progress.Placed(file);
                }
                progress.WaitUntilPlaced(group);
            } else {
                PlaceGroup(files, outcomes, begin, end);
                progress.PlacedHere(group);
            }
        }
        if (!PrintOutcomes(outcomes, begin, end, null))
            exitCode = ExitFailed;
    }
    for (auto& thread : threads)
        thread.join();
    return exitCode;
}

// Runs `task` on every file on up to `jobs` threads; prints the outcomes in argument order.
struct RunMode {
    bool Writes = false;  // the task writes a file (committed in groups when there are several)
    bool Decodes = false; // the task decodes pictures, each taking its share of the memory budget
    bool Null = false;    // see PrintOutcome
};

int RunOnFiles(const std::vector<std::string>& files, int jobs, const FileTask& task, const RunMode& mode)
{
    const bool batch = mode.Writes && files.size() > 1;
    const std::size_t count = files.size();
    const std::size_t groupSize = batch ? BatchCommitLimit() : count;
    const std::size_t threadCount =
        std::min({std::size_t(jobs), count, ThreadsWithinOpenFileLimit(batch ? 2 * groupSize : 0)});
    // Two groups waiting, the few earlier documents a commit holds open, and each thread's input
    // and output: room for all of them before any thread starts.
    if (batch)
        ReserveOpenFiles(int(std::min(count, 2 * groupSize) + 2 * threadCount + 32));
    // Measured before the threads map their stacks.
    if (mode.Decodes)
        LowerMemoryBudget(AddressSpaceBudget(int(threadCount)));
    return batch ? RunBatch(files, threadCount, groupSize, task, mode.Null) : RunEach(files, threadCount, task, mode.Null);
}

// A script relies on the list of documents written; losing it is a failure too, also where
// standard output was closed from the start.
int WithOutputChecked(int exitCode, const ClosedStandardStreams& closed)
{
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || closed.Output) {
        std::fprintf(stderr, "quorvia-convert: cannot write to standard output\n");
        return ExitFailed;
    }
    return exitCode;
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "quorvia-convert: %s\nTry 'quorvia-convert --help'.\n", message.c_str());
    return ExitUsage;
}

} // namespace

int ConvertMain(int argc, char* argv[], const ClosedStandardStreams& closed)
{
    if (AsksForRender(argc, argv))
        return RenderMain(argc, argv, closed);
    // A FIFO given by name is read as `cat p` reads it, its writer perhaps still to come.
    ReadPipesAsFiles();
    CommandLine line;
    const std::string error = ParseCommandLine(argc, argv, line);
    if (!error.empty())
        return UsageError(error);
    if (line.Help) {
        std::fputs(HelpText(argc > 0 ? argv[0] : "quorvia-convert").c_str(), stdout);
        return WithOutputChecked(ExitOk, closed);
    }
    if (line.Version) {
        std::fputs(QUORVIA_VERSION_TEXT "\n", stdout);
        return WithOutputChecked(ExitOk, closed);
    }

    int jobs = UsableCoreCount();
    if (line.JobsGiven) {
        jobs = JobCount(line.JobsText);
        if (jobs < 1)
            return UsageError("-j needs a whole number of at least 1, not \"" + line.JobsText + "\"");
    }
    if (line.Files.empty())
        return UsageError("no FILE given");
    if (line.Extract && line.Info)
        return UsageError("--extract and --info cannot be used together");
    const FileTask task = line.Info ? FileTask(InfoOne) : line.Extract ? FileTask(ExtractOne) : FileTask(WrapOne);
    const RunMode mode{!line.Info, line.Info, line.Null};
    return WithOutputChecked(RunOnFiles(line.Files, jobs, task, mode), closed);
}
