// What the system's own file work costs in a batch wrap, with no encoding, no checks and no
// grouping: for each FILE, read it, write a document of its Base64 size to a temporary beside
// it, and rename that over FILE_.svg, holding the earlier document open across the rename as
// quorvia-convert does. A floor for `quorvia-convert -j N` on the same files: where this stops
// getting faster with more threads, the file system (not the tool) is the limit.
// With --durable, the least that makes the documents durable before they take their names, the
// floor on a disk: every temporary written (its writeback started at once), one syncfs of the
// file system, then the renames.
// Usage: bench_file_ops_floor [--durable] THREADS FILE...
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A 76-character line and its line break for every 57 bytes, and room for the template.
std::size_t DocumentSize(std::size_t pictureBytes)
{
    return (pictureBytes + 56) / 57 * 78 + 480;
}

std::string TemporaryOf(const std::string& target, int thread)
{
    return "." + target + "." + std::to_string(thread) + ".floor.tmp";
}

// Holds the earlier document open across the rename, as quorvia-convert does.
bool RenameIntoPlace(const std::string& temporary, const std::string& target)
{
    const int earlier = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const bool renamed = rename(temporary.c_str(), target.c_str()) == 0;
    if (!renamed)
        unlink(temporary.c_str());
    if (earlier >= 0)
        close(earlier);
    return renamed;
}

// Reads `file` and writes its document to `temporary`; with `renameNow`, renames it into place
// at once. The buffers grow to the largest file, as the tool's do; nothing is allocated per file.
bool WrapOne(const std::string& file, const std::string& temporary, bool renameNow, std::vector<char>& picture,
             std::vector<char>& document)
{
    const int in = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return false;
    }
    if (std::size_t(st.st_size) > picture.size())
        picture.resize(std::size_t(st.st_size));
    const ssize_t got = read(in, picture.data(), std::size_t(st.st_size));
    close(in);
    if (got != st.st_size)
        return false;
    const std::size_t size = DocumentSize(std::size_t(got));
    if (size > document.size())
        document.resize(size, 'Q');
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return false;
    const bool written = write(out, document.data(), size) == ssize_t(size);
    // Durable: the bytes start for the disk at once, as the tool's do, so the syncfs has
    // little left to wait for.
    if (written && !renameNow)
        sync_file_range(out, 0, off_t(size), SYNC_FILE_RANGE_WRITE);
    if (!written || !renameNow) {
        close(out);
        if (!written)
            unlink(temporary.c_str());
        return written;
    }
    const bool renamed = RenameIntoPlace(temporary, file + "_.svg");
    close(out);
    return renamed;
}

// Runs `work(thread, i)` for every file index on `threads` threads.
template <class Work>
void OnThreads(int threads, std::size_t count, const Work& work)
{
    std::atomic<std::size_t> next{0};
    auto loop = [&](int thread) {
        for (std::size_t i = next++; i < count; i = next++)
            work(thread, i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(loop, t);
    loop(0);
    for (auto& thread : pool)
        thread.join();
}

} // namespace

int main(int argc, char* argv[])
{
    const bool durable = argc > 1 && std::string(argv[1]) == "--durable";
    if (durable) {
        --argc;
        ++argv;
    }
    if (argc < 3 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: bench_file_ops_floor [--durable] THREADS FILE...\n");
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const std::vector<std::string> files(argv + 2, argv + argc);
    std::vector<std::string> temporaries(files.size());
    std::atomic<bool> failed{false};
    std::vector<std::vector<char>> pictures(static_cast<std::size_t>(threads));
    std::vector<std::vector<char>> documents(static_cast<std::size_t>(threads));
    OnThreads(threads, files.size(), [&](int thread, std::size_t i) {
        temporaries[i] = TemporaryOf(files[i] + "_.svg", thread);
        if (!WrapOne(files[i], temporaries[i], !durable, pictures[std::size_t(thread)], documents[std::size_t(thread)]))
            failed = true;
    });
    if (durable) {
        const int folder = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 || syncfs(folder) != 0)
            failed = true;
        if (folder >= 0)
            close(folder);
        OnThreads(threads, files.size(), [&](int, std::size_t i) {
            if (!RenameIntoPlace(temporaries[i], files[i] + "_.svg"))
                failed = true;
        });
    }
    if (failed)
        std::fprintf(stderr, "bench_file_ops_floor: some files could not be read or written\n");
    return failed ? 1 : 0;
}
