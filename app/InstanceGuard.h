#pragma once
// One running copy per user: an exclusive lock on a file named after the program in the
// user's runtime folder. The kernel drops the lock however the process ends.
#include <string>

enum class InstanceLock {
    Acquired,       // this is the only copy; the lock is held until the process ends
    HeldElsewhere,  // another copy holds it
    Unavailable,    // no lock file could be had (folder refused, no room, ...)
};

// $XDG_RUNTIME_DIR, else the folder "quorvia-<uid>" under the temporary folder.
std::string LockFolderPath();

// Takes the lock on LockFolderPath()/name. A missing folder under the temporary folder is made
// with mode 0700; one that is a link, someone else's or open to others is refused.
// The descriptor stays open on purpose: it is the lock.
InstanceLock AcquireInstanceLock(const std::string& name);
