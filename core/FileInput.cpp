/*
 * Holds the process-wide switch for reading named pipes as files, and builds whole-file and block
 * reads on ReadAt and ReadNext.
 */
#include "FileInput.h"

#include "Failure.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<bool> PipesAsFiles{false};

} // namespace

void ReadPipesAsFiles()
{
    PipesAsFiles.store(true);
}

bool PipesReadAsFiles()
{
    return PipesAsFiles.load();
}

std::string ReadWholeFile(const std::string& path)
{
    return OutOfMemoryAsFailure([&] {
        const FileInput in(path);
        in.RequireRegular();
        std::string bytes(in.Size(), '\0');
        in.ReadAt(bytes.data(), bytes.size(), 0);
        return bytes;
    });
}

void FileInput::RequireFileOrPipe() const
{
    if (!regular_ && !(pipe_ && PipesReadAsFiles()))
        RaiseCannotOpen(path_, NotRegularFile);
}

std::size_t FileInput::ReadBlock(void* data, std::size_t size, std::uint64_t offset)
{
    if (regular_) {
        // The inner min keeps the subtraction from wrapping past the end: with size_ 100, offset
        // 90 leaves 10 bytes and offset 120 leaves 0.
        size = std::size_t(std::min<std::uint64_t>(size, size_ - std::min(offset, size_)));
        ReadAt(data, size, offset);
        return size;
    }
    std::size_t got = 0;
    // A pipe may return less than asked, so reading repeats until the block is full or ReadNext
    // gives 0.
    for (std::size_t n = 1; got < size && n > 0; got += n)
        n = ReadNext(static_cast<char*>(data) + got, size - got);
    return got;
}
