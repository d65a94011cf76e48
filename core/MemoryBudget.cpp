#include "MemoryBudget.h"

#include "Failure.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Mebibytes from the environment; SIZE_MAX when unset or not a plain number.
std::size_t EnvironmentBudget()
{
    const char* text = std::getenv("QUORVIA_MEMORY_BUDGET_MB");
    if (text == nullptr || *text < '0' || *text > '9')
        return SIZE_MAX;
    char* end = nullptr;
    const unsigned long long mib = std::strtoull(text, &end, 10);
    if (*end != '\0' || mib > (SIZE_MAX >> 20))
        return SIZE_MAX;
    return std::size_t(mib) << 20;
}

// Where the system does not tell its memory, a figure any machine the program runs on has:
// a budget of 0 would refuse every picture.
constexpr std::size_t AssumedPhysicalMemory = std::size_t(1) << 31;

constexpr std::size_t MiB = std::size_t(1) << 20;
// Under an address-space limit: room for what the process maps besides pictures (libraries,
// buffers, the main thread's growth), and what each decode needs beside its picture.
constexpr std::size_t AddressSpaceMargin = 64 * MiB;
constexpr std::size_t DecodeWorkingSpace = 16 * MiB;

std::size_t SystemBudget()
{
    std::size_t physical = PhysicalMemoryBytes();
    if (physical == 0)
        physical = AssumedPhysicalMemory;
    std::size_t budget = std::min({physical / 2, ControlGroupMemoryLimit(), AddressSpaceBudget(1)});
    return std::min(budget, EnvironmentBudget());
}

// What each share counts beside its own bytes.
std::size_t ShareOverhead()
{
    const AddressSpace space = AddressSpaceNow();
    return space.Limit == SIZE_MAX ? 0 : space.ThreadStack + DecodeWorkingSpace;
}

struct Accounts {
    std::mutex Lock;
    std::condition_variable Changed;
    std::size_t Budget = SystemBudget();
    const std::size_t Overhead = ShareOverhead();
    std::size_t Used = 0;
    std::uint64_t NextTicket = 0; // first come, first served
    std::uint64_t Serving = 0;
    // Threads whose shares fail at once instead of waiting (SharesFailAtOnce), once per scope.
    // A list under the lock, not a thread_local: MinGW's runtime frees those too early.
    std::vector<std::thread::id> NotWaiting;

    bool ThisThreadWaits() const
    {
        return std::find(NotWaiting.begin(), NotWaiting.end(), std::this_thread::get_id()) == NotWaiting.end();
    }
};

Accounts& TheAccounts()
{
    static Accounts accounts;
    return accounts;
}

} // namespace

std::size_t AddressSpaceBudget(int workers)
{
    const AddressSpace space = AddressSpaceNow();
    if (space.Limit == SIZE_MAX)
        return SIZE_MAX;
    const std::size_t taken = space.InUse + AddressSpaceMargin + std::size_t(std::max(workers, 1)) * space.ThreadStack;
    return space.Limit > taken ? space.Limit - taken : 0;
}

std::size_t MemoryBudgetBytes()
{
    Accounts& a = TheAccounts();
    std::lock_guard<std::mutex> hold(a.Lock);
    return a.Budget;
}

void LowerMemoryBudget(std::size_t bytes)
{
    Accounts& a = TheAccounts();
    std::lock_guard<std::mutex> hold(a.Lock);
    a.Budget = std::min(a.Budget, bytes);
    a.Changed.notify_all(); // a waiting share that can never fit now fails
}

MemoryReservation::MemoryReservation(std::size_t picture)
{
    Accounts& a = TheAccounts();
    const std::size_t bytes = picture > SIZE_MAX - a.Overhead ? SIZE_MAX : picture + a.Overhead;
    std::unique_lock<std::mutex> hold(a.Lock);
    if (bytes > a.Budget)
        throw OutOfMemory();
    if (!a.ThisThreadWaits() && (a.Serving != a.NextTicket || a.Used > a.Budget - bytes))
        throw OutOfMemory();
    const std::uint64_t ticket = a.NextTicket++;
    a.Changed.wait(hold, [&] { return ticket == a.Serving && (bytes > a.Budget || a.Used <= a.Budget - bytes); });
    ++a.Serving;
    a.Changed.notify_all(); // the next in line may fit too
    if (bytes > a.Budget)
        throw OutOfMemory();
    a.Used += bytes;
    bytes_ = bytes;
}

MemoryReservation::~MemoryReservation()
{
    if (bytes_ == 0)
        return;
    Accounts& a = TheAccounts();
    std::lock_guard<std::mutex> hold(a.Lock);
    a.Used -= bytes_;
    a.Changed.notify_all();
}

MemoryReservation MemoryReservation::Part(std::size_t bytes)
{
    MemoryReservation part;
    part.bytes_ = std::min(bytes, bytes_);
    bytes_ -= part.bytes_;
    return part;
}

SharesFailAtOnce::SharesFailAtOnce()
{
    Accounts& a = TheAccounts();
    std::lock_guard<std::mutex> hold(a.Lock);
    a.NotWaiting.push_back(std::this_thread::get_id());
}

SharesFailAtOnce::~SharesFailAtOnce()
{
    Accounts& a = TheAccounts();
    std::lock_guard<std::mutex> hold(a.Lock);
    a.NotWaiting.erase(std::find(a.NotWaiting.begin(), a.NotWaiting.end(), std::this_thread::get_id()));
}

MemoryReservation::MemoryReservation(MemoryReservation&& other) noexcept : bytes_(std::exchange(other.bytes_, 0))
{
}

MemoryReservation& MemoryReservation::operator=(MemoryReservation&& other) noexcept
{
    if (this != &other) {
        MemoryReservation old(std::move(*this));
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}
