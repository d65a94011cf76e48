#include "Paths.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

std::string FullPath(const std::string& path)
{
    // An empty path names no file, not the current directory.
    if (path.empty() || path[0] == '/')
        return path;
    std::string dir(4096, '\0');
    while (getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE)
            return path;
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + path;
}
