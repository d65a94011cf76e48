#include "SafeFile.h"

void SaveBytesFile(const void* bytes, std::size_t size, const std::string& path)
{
    SafeFile file(path);
    file.Write(bytes, size);
    file.Commit();
}
