#include "Process.h"

#include <bit>
#include <cstdint>
#include <windows.h>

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

// Files are opened as handles, which the system does not count against any such limit.
std::size_t OpenFileLimit()
{
    return SIZE_MAX;
}

// The C runtime's table of descriptors grows without making other threads wait.
void ReserveOpenFiles(int)
{
}
