#include "Process.h"

#include <bit>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

// A descriptor without a handle (a program started with no console and nothing redirected)
// gets the null device, so the C runtime never hands that number to a file opened later.
ClosedStandardStreams ReopenClosedStandardStreams()
{
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd) {
        const intptr_t handle = _get_osfhandle(fd);
        closed[fd] = handle == -1 || handle == -2;
        if (!closed[fd])
            continue;
        const int null = _open("NUL", fd == 0 ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_BINARY);
        if (null >= 0 && null != fd) {
            _dup2(null, fd);
            _close(null);
        }
    }
    return {closed[0], closed[1], closed[2]};
}

int UsableCoreCount()
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return std::popcount(process);
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

// The Windows counterpart of root is the LocalSystem account, not an elevated administrator:
// services run as it, and programs that refuse root (Chromium's sandbox) refuse it too.
void KeepOffThisCore(std::thread&)
{
}

bool RunningAsRoot()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool system = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
                        IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid);
    CloseHandle(token);
    return system;
}

// The documents being written are held as the C runtime's descriptors (over the system's
// handles), of which it allows 8192 at most; inputs are plain handles, which nothing limits.
std::size_t OpenFileLimit()
{
    return 8192;
}

// The C runtime's table of descriptors grows without making other threads wait.
void ReserveOpenFiles(int)
{
}
