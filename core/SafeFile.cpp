#include "SafeFile.h"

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
