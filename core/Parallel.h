#pragma once
// Work spread over threads, for calls that wait on the system (flushing many files).
#include <cstddef>
#include <functional>

// Runs work(0) to work(count - 1) on up to `most` threads at once, the calling one among
// them; where fewer threads can be had, those there share the work. Returns when all is done.
void ForEachInParallel(std::size_t count, std::size_t most, const std::function<void(std::size_t)>& work);
