#pragma once
#include <cstddef>

// The most memory that decoding may take: half the physical memory, so that a crafted header
// is refused before the system starts killing processes.
std::size_t MemoryBudgetBytes();
