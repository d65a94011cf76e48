/*
 * Takes a per-user lock with flock on a file inside a folder that is opened and checked first. The
 * file is then opened relative to that folder's descriptor, so the folder checked is the folder
 * used. A lock obtained leaves its descriptor in HeldLock until ReleaseInstanceLock closes it.
 */
#include "InstanceGuard.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The descriptor of the lock this process holds, -1 while it holds none.
int HeldLock = -1;

// The folder must be ours alone and closed to others.
int OpenOwnFolder(const std::string& path)
{
    // An existing folder is no failure here: the checks below judge it.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Mode 0700 passes; 0750 leaves 050 under the mask and is refused.
    if (fstat(fd, &info) != 0 || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::string InstanceLockFolder()
{
    return "/tmp/quorvia-" + std::to_string(getuid());
}

InstanceLock AcquireInstanceLockIn(const std::string& folder, const std::string& name)
{
    const int dir = OpenOwnFolder(folder);
    if (dir < 0)
        return InstanceLock::Unavailable;
    const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(dir);
    if (fd < 0)
        return InstanceLock::Unavailable;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        HeldLock = fd;
        return InstanceLock::Acquired;
    }
    // Read before close, which may change errno.
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    return held ? InstanceLock::HeldElsewhere : InstanceLock::Unavailable;
}

InstanceLock AcquireInstanceLock(const std::string& name)
{
    return AcquireInstanceLockIn(InstanceLockFolder(), name);
}

void ReleaseInstanceLock()
{
    if (HeldLock >= 0)
        close(HeldLock);
    // Back to -1, so that a second call closes nothing.
    HeldLock = -1;
}

bool EndsSilently(InstanceLock lock)
{
    return lock == InstanceLock::HeldElsewhere;
}
