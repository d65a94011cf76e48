#pragma once
// One memory budget for the whole process: every picture being decoded at the same time takes
// its share from it, so that a crafted header is refused and parallel decodes queue up before
// the system starts killing processes.
#include <cstddef>
#include <cstdint>

// The smallest of half the physical memory, the process's control-group limit and what its
// address-space limit leaves for one decode (AddressSpaceBudget(1)); the environment variable
// QUORVIA_MEMORY_BUDGET_MB (read once) can only lower it.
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
    // Moves `bytes` of this share (at most all of it) into a share of their own, for what
    // outlives the rest: the decoded picture keeps its part, the working memory goes back.
    MemoryReservation Part(std::size_t bytes);

private:
    std::size_t bytes_ = 0;
};

// For its lifetime, a share that the calling thread asks for and that does not fit now (or
// would have to queue behind others) throws OutOfMemory at once instead of waiting. For a
// thread that itself holds what it would wait for, and must not stop: the window's thread,
// whose shown picture keeps its share while the next one is decoded.
class SharesFailAtOnce {
public:
    SharesFailAtOnce();
    ~SharesFailAtOnce();
    SharesFailAtOnce(const SharesFailAtOnce&) = delete;
    SharesFailAtOnce& operator=(const SharesFailAtOnce&) = delete;
};

// Facts from the system (MemoryBudgetPosix.cpp, MemoryBudgetWindows.cpp). 0 when the system
// does not tell; the budget then assumes a modest machine.
std::size_t PhysicalMemoryBytes();
// The lowest memory limit of the process's control group and its ancestors: `memory.max` of
// cgroup v2, `memory.limit_in_bytes` of cgroup v1; SIZE_MAX when none is set, and always on
// Windows.
std::size_t ControlGroupMemoryLimit();

// What the process's address-space limit (RLIMIT_AS, `ulimit -v`) leaves for pictures while
// `workers` threads decode at once: the limit less the address space in use now, a fixed
// margin and each worker's stack. Under such a limit every share also counts what a decode
// takes beside its picture (the stack of the thread it starts and some working memory): the
// limit counts address space, reserved or not. SIZE_MAX without a limit, and always on Windows.
// Call it before those threads start.
std::size_t AddressSpaceBudget(int workers);

// The address-space facts behind it (MemoryBudgetPosix.cpp, MemoryBudgetWindows.cpp): the
// limit (SIZE_MAX for none), the address space in use and a new thread's stack size. Where a
// limit is set, this also keeps the allocator from giving each thread an arena of its own
// (64 MB of address space each).
struct AddressSpace {
    std::size_t Limit = SIZE_MAX;
    std::size_t InUse = 0;
    std::size_t ThreadStack = 0;
};
AddressSpace AddressSpaceNow();
