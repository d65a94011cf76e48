/*
 * Builds the texts of file errors: the two raisers join the completed path and the system's words
 * for an errno into one exception message.
 */
#include "Failure.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

std::string FullPath(const std::string& path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    std::string dir(4096, '\0');
    // ERANGE means the buffer is too small, so it doubles; any other failure returns the path
    // still relative.
    while (getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE)
            return path;
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    // The root directory already ends in a slash: "a.png" gives "/a.png" there, not "//a.png".
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir + path;
}

std::string SystemErrorText(int errnum)
{
    std::string text = std::strerror(errnum);
    // Without the cast, UTF-8 bytes above 127 would be negative where char is signed, and be
    // stripped.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
        text.pop_back();
    return text;
}

void RaiseCannotOpen(const std::string& path, int errnum)
{
    throw std::runtime_error("Cannot open file \"" + FullPath(path) + "\". " + SystemErrorText(errnum));
}

void RaiseCannotCreate(const std::string& path, int errnum)
{
    throw std::runtime_error("Cannot create file \"" + FullPath(path) + "\". " + SystemErrorText(errnum));
}

// A message ending in ")" or a double quote, both below ".", stays unchanged.
std::string MessageBoxText(const std::string& message)
{
    // In UTF-8 every byte of a non-ASCII character is above 0x2E, so the last byte decides.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}
