#pragma once
// Inflated image data handed from the reading thread to one that unfilters and converts the
// rows, so that the two halves of decoding a large picture overlap. A few fixed buffers go
// round between them; nothing is allocated once it runs.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class PngRowThread {
public:
    // `use(data, size)` is called on the thread, for each handed buffer in order. Throws
    // std::system_error where no thread can be started.
    template <class Use>
    PngRowThread(std::size_t bufferSize, Use use) : storage_(Buffers * bufferSize)
    {
        for (std::size_t i = 0; i < Buffers; ++i)
            buffers_[i] = storage_.data() + i * bufferSize;
        thread_ = std::thread([this, use]() mutable { Run(use); });
    }
    ~PngRowThread();
    PngRowThread(const PngRowThread&) = delete;
    PngRowThread& operator=(const PngRowThread&) = delete;

    // The buffer to fill next; not in the thread's hands.
    std::uint8_t* Buffer() const { return buffers_[filling_]; }
    // Hands the filled part of Buffer() over. While no other buffer is free, `idle()` is called
    // for as long as it finds something to do (it returns false when it has nothing), then
    // this waits for one.
    template <class Idle>
    void HandOver(std::size_t size, Idle idle)
    {
        Hand(size);
        while (!BufferFree() && idle()) {
        }
        WaitForBuffer();
    }
    // Waits until every handed buffer has been used.
    void Drain();

    static constexpr std::size_t Buffers = 3;

private:
    void Hand(std::size_t size);
    bool BufferFree();
    void WaitForBuffer();
    template <class Done>
    void WaitUntil(Done done);
    std::size_t NextHanded(std::size_t at);
    void Used();

    template <class Use>
    void Run(Use& use)
    {
        for (std::size_t at = 0;; at = (at + 1) % Buffers) {
            const std::size_t size = NextHanded(at);
            if (size == SIZE_MAX)
                return;
            use(buffers_[at], size);
            Used();
        }
    }

    std::vector<std::uint8_t> storage_;
    std::uint8_t* buffers_[Buffers] = {};
    std::size_t sizes_[Buffers] = {};
    std::size_t filling_ = 0;     // the reading thread's buffer
    std::size_t waiting_ = 0;     // handed over and not yet used
    bool asleep_ = false;         // the thread waits for a buffer
    bool readerWaits_ = false;    // the reading thread waits for a free one
    bool stop_ = false;
    std::mutex mutex_;
    std::condition_variable handed_;
    std::condition_variable used_;
    std::thread thread_;
};
