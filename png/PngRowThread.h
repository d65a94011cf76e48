#pragma once
// Inflated image data handed from the reading thread to one that unfilters and converts the
// rows, so that the two halves of decoding a large picture overlap. A few fixed buffers go
// round between them; nothing is allocated once it runs.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class PngRowThread {
public:
    using Use = std::function<void(const std::uint8_t* data, std::size_t size)>;

    // `use(data, size)` is called for each handed buffer in order, one at a time: on the
    // thread, or on the reading thread where it would otherwise wait while the thread has not
    // started on the next buffer (a busy machine may run it only milliseconds after it was
    // woken). Throws std::system_error where no thread can be started.
    PngRowThread(std::size_t bufferSize, Use use);
    ~PngRowThread();
    PngRowThread(const PngRowThread&) = delete;
    PngRowThread& operator=(const PngRowThread&) = delete;

    // The buffer to fill next; not in the thread's hands.
    std::uint8_t* Buffer() const { return buffers_[filling_]; }
    // Hands the filled part of Buffer() over. While no other buffer is free and the next
    // one's rows cannot be used here, `idle()` is called for as long as it finds something to
    // do (it returns false when it has nothing), then this waits for one.
    template <class Idle>
    void HandOver(std::size_t size, Idle idle)
    {
        Hand(size);
        while (!BufferFree()) {
            if (!UseNextHere() && !idle()) {
                WaitForBuffer();
                return;
            }
        }
    }
    // Until every handed buffer has been used.
    void Drain();

    static constexpr std::size_t Buffers = 3;

private:
    void Run();
    bool WorkWaiting() const;
    void Hand(std::size_t size);
    bool BufferFree();
    bool UseNextHere();
    void WaitForBuffer();
    void Used();

    Use use_;
    std::vector<std::uint8_t> storage_;
    std::uint8_t* buffers_[Buffers] = {};
    std::size_t sizes_[Buffers] = {};
    std::size_t filling_ = 0;     // the reading thread's buffer
    std::size_t next_ = 0;        // the next buffer to be used
    // Changed under mutex_; atomic so that a spinning thread can look without it.
    std::atomic<std::size_t> waiting_{0}; // handed over and not yet used
    std::atomic<bool> using_{false};      // one of the two threads uses buffer next_
    bool asleep_ = false;         // the thread waits for a buffer
    bool readerWaits_ = false;    // the reading thread waits for a free one
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable handed_;
    std::condition_variable used_;
    std::thread thread_;
};
