#include "MemoryBudget.h"

#include <algorithm>
#include <cstdint>
#include <windows.h>

// The physical memory, and never more than the address space: a 32-bit process has 2 GB of
// it whatever the machine holds. 0 when the system does not tell.
std::size_t PhysicalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    const std::uint64_t bytes = std::min(status.ullTotalPhys, status.ullTotalVirtual);
    return bytes < SIZE_MAX ? std::size_t(bytes) : SIZE_MAX;
}

// Windows has job objects instead, which a process put in one learns of when it runs out.
std::size_t ControlGroupMemoryLimit()
{
    return SIZE_MAX;
}

// A Windows process has no address-space limit of its own beyond its address space, which
// PhysicalMemoryBytes already counts.
AddressSpace AddressSpaceNow()
{
    return {};
}
