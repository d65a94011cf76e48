#pragma once
// One running copy per user: on Linux an exclusive lock on a file named after the program in
// the user's runtime folder, on Windows a named mutex (InstanceGuardWindows.cpp). The system
// drops either however the process ends.
#include <string>

enum class InstanceLock {
    Acquired,       // this is the only copy; the lock is held until the process ends
    HeldElsewhere,  // another copy holds it
    Unavailable,    // no lock file could be had (no usable folder, no room, ...)
};

// Takes the lock on <folder>/name. The folder is $XDG_RUNTIME_DIR when that is a folder of
// the user's own closed to others, else "quorvia-<uid>" under $TMPDIR or /tmp, made with
// mode 0700 when missing and refused when it is a link, someone else's or open to others.
// A lock held in the fallback folder counts too, so a copy started while the runtime folder
// was missing is still seen once the folder exists. The descriptor stays open: it is the lock.
InstanceLock AcquireInstanceLock(const std::string& name);

// Whether the program ends at once, silently, with exit code 0. Always when another copy holds
// the lock. With no lock to be had at all, the window runs anyway on Linux (a possible second
// copy is better than none), while on Windows the program ends as it always has there.
bool EndsSilently(InstanceLock lock);
