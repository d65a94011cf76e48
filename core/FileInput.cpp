#include "FileInput.h"

#include "Failure.h"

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
