#include "InstanceGuard.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* RuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? runtime : nullptr;
}

// Under a shared temporary folder anyone could have made the folder first, so it must be ours alone.
int OpenPrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int OpenLockFolder()
{
    if (const char* runtime = RuntimeFolder())
        return open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return OpenPrivateFolder(LockFolderPath());
}

} // namespace

std::string LockFolderPath()
{
    if (const char* runtime = RuntimeFolder())
        return runtime;
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = tmp && *tmp ? tmp : "/tmp";
    return temporary + "/quorvia-" + std::to_string(getuid());
}

InstanceLock AcquireInstanceLock(const std::string& name)
{
    const int folder = OpenLockFolder();
    if (folder < 0)
        return InstanceLock::Unavailable;
    const int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(folder);
    if (fd < 0)
        return InstanceLock::Unavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return InstanceLock::Acquired;
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? InstanceLock::HeldElsewhere : InstanceLock::Unavailable;
}
