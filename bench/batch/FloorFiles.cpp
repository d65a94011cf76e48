/*
 * Shares numbered items among threads and does the bare file steps for each: name a temporary,
 * write it, rename it over its target. Durable callers run syncfs between two passes, after the
 * last write and before the first rename. Failures come back as false.
 */
#include "FloorFiles.h"

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

void OnThreads(int threads, std::size_t count, const std::function<void(int thread, std::size_t i)>& work)
{
    std::atomic<std::size_t> next{0};
    auto loop = [&](int thread) {
        for (std::size_t i = next++; i < count; i = next++)
            work(thread, i);
    };
    std::vector<std::thread> pool;
    // The caller works as thread 0, so a count of 1 starts no others.
    for (int t = 1; t < threads; ++t)
        pool.emplace_back(loop, t);
    loop(0);
    for (auto& thread : pool)
        thread.join();
}

std::string FloorTemporary(const std::string& target, int thread)
{
    const std::size_t slash = target.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    // For thread 2, "out/a.svg" gives "out/.a.svg.2.floor.tmp", in the same folder because rename
    // cannot cross file systems.
    return target.substr(0, name) + "." + target.substr(name) + "." + std::to_string(thread) + ".floor.tmp";
}

bool WriteTemporary(const std::string& temporary, const char* data, std::size_t size, bool startWriteback)
{
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0)
        return false;
    const bool written = write(out, data, size) == ssize_t(size);
    // Starts the writeback without waiting for it; durability needs the later syncfs.
    if (written && startWriteback)
        sync_file_range(out, 0, off_t(size), SYNC_FILE_RANGE_WRITE);
    close(out);
    if (!written)
        unlink(temporary.c_str());
    return written;
}

bool RenameIntoPlace(const std::string& temporary, const std::string& target)
{
    // While this is open the replaced file's blocks stay allocated, so freeing them falls to
    // close, not rename.
    const int earlier = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const bool renamed = rename(temporary.c_str(), target.c_str()) == 0;
    if (!renamed)
        unlink(temporary.c_str());
    if (earlier >= 0)
        close(earlier);
    return renamed;
}

bool SyncFileSystem(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = syncfs(fd) == 0;
    close(fd);
    return synced;
}
