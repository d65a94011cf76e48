#include "MemoryBudget.h"

#include <algorithm>
#include <unistd.h>

std::size_t MemoryBudgetBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    std::size_t budget = pages > 0 && pageSize > 0 ? std::size_t(pages) / 2 * std::size_t(pageSize) : 0;
#ifdef PNG_MEMORY_BUDGET
    budget = std::min<std::size_t>(budget, PNG_MEMORY_BUDGET); // sanitizer builds run under a tighter limit
#endif
    return budget;
}
