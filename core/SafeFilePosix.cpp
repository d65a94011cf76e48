#include "SafeFile.h"
#include "Failure.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A symbolic link at the path keeps pointing at the document, as it would if the file were written in place.
std::string ResolveTarget(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string target = real;
    std::free(real);
    return target;
}

// Hidden, beside the target, named after it so a leftover (power cut) can be recognised.
std::string TempName(const std::string& target, std::mt19937_64& random)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = target.substr(folder.size()).substr(0, 100);
    static const char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    for (std::uint64_t bits = random(); suffix.size() < 12; bits /= 36)
        suffix += Digits[bits % 36];
    return folder + "." + name + "." + suffix + ".tmp";
}

} // namespace

SafeFile::SafeFile(const std::string& path) : path_(path), target_(ResolveTarget(path))
{
    struct stat st;
    bool exists = false;
    if (stat(target_.c_str(), &st) == 0) {
        // Fail where creating the file in place would: renaming would replace a read-only file silently.
        if (S_ISDIR(st.st_mode))
            RaiseCannotCreate(path_, EISDIR);
        if (!S_ISREG(st.st_mode))
            RaiseCannotCreate(path_, ENOTSUP);
        if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            RaiseCannotCreate(path_, errno);
        exists = true;
    } else if (errno != ENOENT) {
        RaiseCannotCreate(path_, errno);
    }

    std::random_device seed;
    std::mt19937_64 random((std::uint64_t(seed()) << 32) ^ seed());
    for (int attempt = 0; fd_ < 0; ++attempt) {
        tempPath_ = TempName(target_, random);
        // O_EXCL: never write through a name another process placed there. 0666 less the umask, as for any new file.
        fd_ = open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && (errno != EEXIST || attempt == 100))
            RaiseCannotCreate(path_, errno);
    }
    if (exists) {
        // Best effort: the replacement keeps the owner, group and permission bits of the file it replaces.
        // Where a change of owner is not permitted the file stays ours, as a newly created one would be.
        [[maybe_unused]] const bool owned =
            fchown(fd_, st.st_uid, st.st_gid) == 0 || fchown(fd_, uid_t(-1), st.st_gid) == 0;
        fchmod(fd_, st.st_mode & 0777);
    }
}

SafeFile::~SafeFile()
{
    if (fd_ >= 0)
        close(fd_);
    if (!committed_)
        unlink(tempPath_.c_str());
}

void SafeFile::Write(const void* data, std::size_t size)
{
    const std::uint64_t start = stored_;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd_, p, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            RaiseWriteError(path_, written < 0 ? errno : 0);
        p += written;
        size -= std::size_t(written);
        stored_ += std::uint64_t(written);
    }
    // Start putting these bytes on disk now, so the flush before the rename has little left
    // to wait for. Only a hint: a failure shows in fsync.
    sync_file_range(fd_, off_t(start), off_t(stored_ - start), SYNC_FILE_RANGE_WRITE);
}

void SafeFile::Commit()
{
    // A full disk may only show here (delayed allocation), so both are checked. A file system
    // that cannot sync at all (EINVAL and the like) is no write error.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        RaiseWriteError(path_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0)
        RaiseWriteError(path_, errno);
    if (rename(tempPath_.c_str(), target_.c_str()) != 0)
        RaiseCannotCreate(path_, errno);
    committed_ = true;
}
