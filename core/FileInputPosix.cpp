#include "FileInput.h"

#include "Failure.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Until a writer of the FIFO has written or gone. Opened without blocking, its descriptor does
// not say "ended" before a writer has come (Linux); a second, blocking open would wait for
// another writer where one came, wrote and went in between.
void WaitForWriter(int fd)
{
    pollfd waited{fd, POLLIN, 0};
    while (poll(&waited, 1, -1) < 0 && errno == EINTR) {
    }
}

} // namespace

FileInput::FileInput(const std::string& path) : path_(path)
{
    // Opened without blocking: regular files ignore it, a terminal then ends at once, and so
    // does a FIFO that no one writes to.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        RaiseCannotOpen(path, errno);
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        close(fd);
        RaiseCannotOpen(path, error);
    }
    // A pipe is read blocking, so that a writer's pause is not taken for the end of the file.
    if (S_ISFIFO(st.st_mode)) {
        if (PipesReadAsFiles())
            WaitForWriter(fd);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    handle_ = fd;
    regular_ = S_ISREG(st.st_mode);
    pipe_ = S_ISFIFO(st.st_mode);
    size_ = regular_ ? std::uint64_t(st.st_size) : 0;
    place_ = {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), {}};
    // No read-ahead advice: the system already reads ahead of reads in order, and the call
    // cost every document of a batch a system call.
}

void FileInput::RequireRegular() const
{
    if (!regular_)
        RaiseCannotOpen(path_, NotRegularFile);
}

FileInput::~FileInput()
{
    close(int(handle_));
}

void FileInput::ReadAt(void* data, std::size_t size, std::uint64_t offset) const
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = pread(int(handle_), p, std::min<std::size_t>(size, 1u << 30), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            RaiseReadError(path_, got < 0 ? errno : 0);
        p += got;
        offset += std::uint64_t(got);
        size -= std::size_t(got);
    }
}

std::size_t FileInput::ReadNext(void* data, std::size_t size)
{
    ssize_t got;
    do
        got = read(int(handle_), data, std::min<std::size_t>(size, 1u << 30));
    while (got < 0 && errno == EINTR);
    return got > 0 ? std::size_t(got) : 0;
}
