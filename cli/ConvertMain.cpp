// quorvia-convert: the window's PNG to SVG wrapping, for scripts and many files, without a display.
#include "CommandLine.h"
#include "ConvertMain.h"
#include "Failure.h"
#include "MemoryBudget.h"
#include "Paths.h"
#include "PngChunkWalk.h"
#include "PngHeader.h"
#include "PngImage.h"
#include "Printing.h"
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
#include <utility>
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

// The decoded bytes must start as a PNG the reader would open, or nothing is written; and
// they must be whole, every chunk as its CRC says, or what was written goes.
CheckDecoded EmbeddedPngCheck(PngChunkWalk& walk)
{
    return [&walk, first = true](const std::uint8_t* data, std::size_t size, bool end) mutable {
        if (std::exchange(first, false)) {
            try {
                ParseCheckedPngHeader(data, size);
            } catch (const Failure&) {
                throw Failure("The embedded data is not a PNG picture");
            }
        }
        walk.Take(data, size);
        if (end)
            walk.Finish();
    };
}

Listing ExtractOne(const std::string& file, std::unique_ptr<SafeFile>* pending, WrapBuffers&)
{
    const std::string output = file + "_.png";
    PngChunkWalk walk;
    const CheckDecoded check = EmbeddedPngCheck(walk);
    if (pending != nullptr)
        *pending = WritePayloadFile(file, output, check);
    else
        ExtractPayloadFile(file, output, check);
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

// Makes a group's written documents durable with one flush per file system, then puts each in
// place; a document whose commit fails reports that failure instead of its path.
void CommitGroup(const std::vector<std::string>& files, std::vector<Outcome>& outcomes, std::size_t begin,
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
    const std::vector<std::exception_ptr> failures = CommitTogether(pending);
    for (std::size_t k = 0; k < owners.size(); ++k) {
        Outcome& outcome = outcomes[owners[k]];
        if (failures[k])
            SetError(outcome, files[owners[k]], failures[k]);
        outcome.Pending.reset();
    }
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

// The files the threads may begin: two groups ahead of the one being committed. Threads wait
// here only when they are ahead of it, once a group at most.
class StartWindow {
public:
    explicit StartWindow(std::size_t end) : end_(end) {}

    void WaitUntilStartable(std::size_t i)
    {
        if (i < end_.load())
            return;
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return i < end_.load(); });
    }

    void MoveTo(std::size_t end)
    {
        {
            std::lock_guard lock(mutex_);
            end_.store(end);
        }
        moved_.notify_all();
    }

private:
    std::atomic<std::size_t> end_;
    std::mutex mutex_;
    std::condition_variable moved_;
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

// Runs `task` on every file on up to `jobs` threads; prints the outcomes in argument order, each
// as soon as it and all before it are done. Several files to write are committed in groups
// (one flush per file system instead of one per file), each group while the threads write
// the next; at most two groups hold open files at a time, which BatchCommitLimit allows for.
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
    std::vector<Outcome> outcomes(count);
    FilesDone done(count);
    // Opened once every thread exists (below).
    StartWindow window(0);
    std::atomic<std::size_t> next{0};

    auto work = [&] {
        WrapBuffers buffers;
        for (std::size_t i = next++; i < count; i = next++) {
            window.WaitUntilStartable(i);
            outcomes[i] = RunTask(task, files[i], batch, buffers);
            done.MarkDone(i);
        }
    };
    std::vector<std::thread> threads;
    // One at a time needs no thread of its own: the files are done here, between the prints.
    const std::size_t threadCount =
        std::min({std::size_t(jobs), count, ThreadsWithinOpenFileLimit(batch ? 2 * groupSize : 0)});
    // Two groups waiting, the few earlier documents a commit holds open, and each thread's input
    // and output: room for all of them before any thread starts.
    if (batch)
        ReserveOpenFiles(int(std::min(count, 2 * groupSize) + 2 * threadCount + 32));
    // Measured before the threads map their stacks.
    if (mode.Decodes)
        LowerMemoryBudget(AddressSpaceBudget(int(threadCount)));
    try {
        for (std::size_t t = 0; threadCount > 1 && t < threadCount; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // The system refused more threads: those started share the work.
    }
    // Only now may the threads begin: each new thread's stack is mapped under the lock that
    // every page fault of the running ones takes too, and with them already at work the
    // last threads took 6-21 ms to start at -j 15.
    window.MoveTo(std::min(count, 2 * groupSize));
    WrapBuffers ownBuffers;
    const auto waitFor = [&](std::size_t i) {
        if (threads.empty())
            outcomes[i] = RunTask(task, files[i], batch, ownBuffers);
        else
            done.WaitFor(i);
    };

    int exitCode = ExitOk;
    RunClaims claims;
    for (std::size_t begin = 0; begin < count; begin += groupSize) {
        const std::size_t end = std::min(count, begin + groupSize);
        if (batch) {
            for (std::size_t i = begin; i < end; ++i)
                waitFor(i);
            CommitGroup(files, outcomes, begin, end, claims);
            window.MoveTo(std::min(count, end + 2 * groupSize));
        }
        for (std::size_t i = begin; i < end; ++i) {
            if (!batch)
                waitFor(i);
            const Outcome outcome = std::move(outcomes[i]);
            if (!PrintOutcome(outcome, mode.Null))
                exitCode = ExitFailed;
        }
    }
    for (auto& thread : threads)
        thread.join();
    return exitCode;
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
