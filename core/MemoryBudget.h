#pragma once
// One memory budget for the whole process: every picture being decoded at the same time takes
// its share from it, so that a crafted header is refused and parallel decodes queue up before
// the system starts killing processes.
#include <cstddef>

// The smaller of half the physical memory and the process's control-group limit; the
// environment variable QUORVIA_MEMORY_BUDGET_MB (read once) can only lower it.
std::size_t MemoryBudgetBytes();

// Lowers the budget for the rest of the process; a value above it changes nothing.
void LowerMemoryBudget(std::size_t bytes);

// A share of the budget, given back when it is destroyed. Waits while the shares of others
// leave too little; a share larger than the whole budget throws OutOfMemory at once.
// Shares are granted in the order they were asked for, so a large one is not starved.
class MemoryReservation {
public:
    MemoryReservation() = default;
    explicit MemoryReservation(std::size_t bytes);
    ~MemoryReservation();
    MemoryReservation(MemoryReservation&& other) noexcept;
    MemoryReservation& operator=(MemoryReservation&& other) noexcept;

    std::size_t Bytes() const { return bytes_; }

private:
    std::size_t bytes_ = 0;
};

// Facts from the system (MemoryBudgetPosix.cpp, MemoryBudgetWindows.cpp). 0 when the system
// does not tell; the budget then assumes a modest machine.
std::size_t PhysicalMemoryBytes();
// The lowest `memory.max` of the process's cgroup v2 and its ancestors; SIZE_MAX when none is
// set, and always on Windows.
std::size_t ControlGroupMemoryLimit();
