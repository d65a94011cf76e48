#include "PngRowThread.h"

#include "Process.h"
#include "Processor.h"

#include <utility>

namespace {

// Each thread spins a while before it sleeps (SpinUntil): the rows of a buffer are used in less
// time than the next is inflated, and waking a sleeping thread would cost the inflating one a
// system call each time. A sleeping thread is woken once this many buffers wait for it, not for
// each one.
constexpr std::size_t WakeAt = 2;
static_assert(WakeAt < PngRowThread::Buffers, "the reader must never wait for a sleeping thread");

} // namespace

PngRowThread::PngRowThread(std::size_t bufferSize, Use use) : use_(std::move(use)), storage_(Buffers * bufferSize)
{
    for (std::size_t i = 0; i < Buffers; ++i)
        buffers_[i] = storage_.data() + i * bufferSize;
    thread_ = std::thread([this] { Run(); });
    KeepOffThisCore(thread_); // woken onto the reader's core, it would stop the inflating there
}

PngRowThread::~PngRowThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true; // a failure ends the decode: buffers not yet used are dropped
    }
    handed_.notify_one();
    thread_.join();
}

void PngRowThread::Run()
{
    for (;;) {
        std::size_t at = 0;
        SpinUntil([this] { return stop_.load(std::memory_order_relaxed) || WorkWaiting(); });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            asleep_ = true;
            handed_.wait(lock, [this] { return stop_ || (waiting_ > 0 && !using_); });
            asleep_ = false;
            if (stop_)
                return;
            using_ = true;
            at = next_;
        }
        use_(buffers_[at], sizes_[at]);
        Used();
    }
}

// A look without the lock: the lock settles who takes the buffer.
bool PngRowThread::WorkWaiting() const
{
    return waiting_.load(std::memory_order_relaxed) > 0 && !using_.load(std::memory_order_relaxed);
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

// Uses the next buffer on the reading thread if the thread has not started on it; false when
// there is none or the thread uses it.
bool PngRowThread::UseNextHere()
{
    std::size_t at = 0;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (waiting_ == 0 || using_)
            return false;
        using_ = true;
        at = next_;
    }
    use_(buffers_[at], sizes_[at]);
    Used();
    return true;
}

void PngRowThread::Used()
{
    bool wakeReader = false;
    bool wakeThread = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        using_ = false;
        next_ = (next_ + 1) % Buffers;
        --waiting_;
        wakeReader = readerWaits_;
        wakeThread = asleep_ && waiting_ >= WakeAt; // the reader used one and goes on inflating
    }
    if (wakeReader)
        used_.notify_one();
    if (wakeThread)
        handed_.notify_one();
}

void PngRowThread::WaitForBuffer()
{
    if (SpinUntil([this] { return waiting_.load(std::memory_order_acquire) < Buffers; }))
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    readerWaits_ = true;
    used_.wait(lock, [this] { return waiting_ < Buffers; });
    readerWaits_ = false;
}

void PngRowThread::Drain()
{
    while (UseNextHere()) {
    }
    if (SpinUntil([this] { return waiting_.load(std::memory_order_acquire) == 0; }))
        return;
    std::unique_lock<std::mutex> lock(mutex_);
    readerWaits_ = true;
    used_.wait(lock, [this] { return waiting_ == 0; });
    readerWaits_ = false;
}
