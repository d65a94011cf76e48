#pragma once
// One running copy per user: on Linux an exclusive lock on a file named after the program in a
// folder of the user's own, on Windows a named mutex (InstanceGuardWindows.cpp). The system
// drops either however the process ends.
#include <string>

enum class InstanceLock {
    Acquired,       // this is the only copy; the lock is held until the process ends
    HeldElsewhere,  // another copy holds it
    Unavailable,    // no lock file could be had (no usable folder, no room, ...)
};

// Takes the lock on <InstanceLockFolder()>/name. The descriptor stays open: it is the lock.
InstanceLock AcquireInstanceLock(const std::string& name);

// Gives up the lock this process holds, if any, once its window is gone: the process may take
// a while longer to end, and a copy started meanwhile must not find the lock held and leave.
void ReleaseInstanceLock();

// Whether the program ends at once, silently, with exit code 0. Always when another copy holds
// the lock. With no lock to be had at all, the window runs anyway on Linux (a possible second
// copy is better than none), while on Windows the program ends as it always has there.
bool EndsSilently(InstanceLock lock);

#ifndef _WIN32
// "/tmp/quorvia-<uid>": named by the user id alone, so that every copy of the user finds the
// same lock whatever its environment ($XDG_RUNTIME_DIR set or not, any $TMPDIR).
std::string InstanceLockFolder();

// The lock on <folder>/name. The folder is made with mode 0700 when missing and refused when it
// is a link, someone else's or open to others: anyone who could write into it could take the
// lock file first and keep every copy from starting.
InstanceLock AcquireInstanceLockIn(const std::string& folder, const std::string& name);
#endif
