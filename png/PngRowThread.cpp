#include "PngRowThread.h"

PngRowThread::~PngRowThread()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true; // a failure ends the decode: buffers not yet used are dropped
    }
    handed_.notify_one();
    thread_.join();
}

void PngRowThread::HandOver(std::size_t size)
{
    std::unique_lock<std::mutex> lock(mutex_);
    sizes_[filling_] = size;
    filling_ = (filling_ + 1) % Buffers;
    ++waiting_;
    handed_.notify_one();
    used_.wait(lock, [this] { return waiting_ < Buffers; });
}

void PngRowThread::Drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    used_.wait(lock, [this] { return waiting_ == 0; });
}
