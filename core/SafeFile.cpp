#include "SafeFile.h"
#include "Failure.h"
#include "Process.h"

#include <algorithm>

const char* const IsItsOwnSource = "It is the input file itself";

void SafeFile::CheckNotSource(const FilePlace& place) const
{
    if (haveSource_ && place == source_)
        RaiseCannotCreate(path_, IsItsOwnSource);
}

SafeFile::~SafeFile()
{
    if (!committed_)
        Discard();
}

void SaveBytesFile(const void* bytes, std::size_t size, const std::string& path)
{
    SafeFile file(path);
    file.Write(bytes, size);
    file.Commit();
}

std::size_t BatchCommitLimit()
{
    return std::clamp<std::size_t>(OpenFileLimit() / 4, 1, 512);
}
