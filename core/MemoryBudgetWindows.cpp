#include "MemoryBudget.h"

#include <algorithm>
#include <windows.h>

// Half the physical memory, and never more than half the address space: a 32-bit process
// has 2 GB of it whatever the machine holds.
std::size_t MemoryBudgetBytes()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return 0;
    return std::size_t(std::min(status.ullTotalPhys, status.ullTotalVirtual) / 2);
}
