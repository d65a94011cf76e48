#include "SafeFile.h"
#include "Process.h"

#include <algorithm>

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
