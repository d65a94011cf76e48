#include "InstanceGuard.h"

#include "Utf16Windows.h"

#include <windows.h>

namespace {

// The mutex this process holds, null while it holds none.
HANDLE HeldMutex = nullptr;

} // namespace

// A mutex named exactly `name`, without a namespace prefix, so it holds within one logon. The
// handle stays open until ReleaseInstanceLock: the system frees the mutex when the process
// ends, however it ends.
InstanceLock AcquireInstanceLock(const std::string& name)
{
    const HANDLE mutex = CreateMutexW(nullptr, TRUE, Utf16(name).c_str());
    if (mutex == nullptr)
        return InstanceLock::Unavailable;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceLock::HeldElsewhere;
    }
    HeldMutex = mutex;
    return InstanceLock::Acquired;
}

void ReleaseInstanceLock()
{
    if (HeldMutex == nullptr)
        return;
    ReleaseMutex(HeldMutex);
    CloseHandle(HeldMutex);
    HeldMutex = nullptr;
}

bool EndsSilently(InstanceLock lock)
{
    return lock != InstanceLock::Acquired;
}
