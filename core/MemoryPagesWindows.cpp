#include "MemoryPages.h"

bool PrefaultPages(void*, std::size_t)
{
    return false; // committed memory gets its pages as it is first written
}
