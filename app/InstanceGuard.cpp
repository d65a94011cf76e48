#include "InstanceGuard.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder for the lock must be ours alone: anyone who can write into it could take the
// lock file first and keep every copy from starting.
int OpenOwnFolder(const char* path, int flags)
{
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// $XDG_RUNTIME_DIR when it names a private folder of ours; after su or in a stripped
// environment it may name a missing folder or someone else's.
int OpenRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime ? OpenOwnFolder(runtime, 0) : -1;
}

std::string FallbackFolderPath()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string temporary = tmp && *tmp ? tmp : "/tmp";
    return temporary + "/quorvia-" + std::to_string(getuid());
}

// Under a shared temporary folder anyone could have made the folder first, or put a link there.
int OpenFallbackFolder()
{
    const std::string path = FallbackFolderPath();
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    return OpenOwnFolder(path.c_str(), O_NOFOLLOW);
}

// Whether a copy holds the lock in the fallback folder. Such a copy started while the runtime
// folder was missing, and the runtime folder may have been made since (Qt makes it on demand).
bool HeldInFallbackFolder(const std::string& name)
{
    const int folder = OpenOwnFolder(FallbackFolderPath().c_str(), O_NOFOLLOW);
    if (folder < 0)
        return false;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

InstanceLock LockIn(int folder, const std::string& name)
{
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

} // namespace

InstanceLock AcquireInstanceLock(const std::string& name)
{
    const int runtime = OpenRuntimeFolder();
    if (runtime >= 0) {
        if (HeldInFallbackFolder(name)) {
            close(runtime);
            return InstanceLock::HeldElsewhere;
        }
        return LockIn(runtime, name);
    }
    const int fallback = OpenFallbackFolder();
    if (fallback < 0)
        return InstanceLock::Unavailable;
    return LockIn(fallback, name);
}

bool EndsSilently(InstanceLock lock)
{
    return lock == InstanceLock::HeldElsewhere;
}
