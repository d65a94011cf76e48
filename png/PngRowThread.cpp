#include "PngRowThread.h"

namespace {

// A sleeping thread is woken once this many buffers wait for it, not for each one: waking a
// thread costs the waker a system call and the processors an interrupt, which on a virtual
// machine take tens of microseconds, and the rows of one buffer are used in less time than
// the next is inflated.
constexpr std::size_t WakeAt = 2;
static_assert(WakeAt < PngRowThread::Buffers, "the reader must never wait for a sleeping thread");

} // namespace

PngRowThread::~PngRowThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true; // a failure ends the decode: buffers not yet used are dropped
    }
    handed_.notify_one();
    thread_.join();
}

void PngRowThread::Hand(std::size_t size)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sizes_[filling_] = size;
        filling_ = (filling_ + 1) % Buffers;
        ++waiting_;
        wake = asleep_ && waiting_ >= WakeAt;
    }
    if (wake) // outside the lock, which the woken thread takes at once
        handed_.notify_one();
}

bool PngRowThread::BufferFree()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_ < Buffers;
}

template <class Done>
void PngRowThread::WaitUntil(Done done)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (asleep_ && waiting_ > 0) // fewer than WakeAt buffers, or the last ones
        handed_.notify_one();
    readerWaits_ = true;
    used_.wait(lock, done);
    readerWaits_ = false;
}

void PngRowThread::WaitForBuffer()
{
    WaitUntil([this] { return waiting_ < Buffers; });
}

void PngRowThread::Drain()
{
    WaitUntil([this] { return waiting_ == 0; });
}

// The size of buffer `at` once it has been handed over; SIZE_MAX when the thread is to stop.
std::size_t PngRowThread::NextHanded(std::size_t at)
{
    std::unique_lock<std::mutex> lock(mutex_);
    asleep_ = true;
    handed_.wait(lock, [this] { return stop_ || waiting_ > 0; });
    asleep_ = false;
    return stop_ ? SIZE_MAX : sizes_[at];
}

void PngRowThread::Used()
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --waiting_;
        wake = readerWaits_;
    }
    if (wake)
        used_.notify_one();
}
