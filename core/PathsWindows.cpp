#include "Paths.h"

#include "Utf16Windows.h"

#include <windows.h>

// The system's own completion: against the current folder (or the drive's, for "D:name"),
// with "." and ".." resolved and "/" turned into "\", as Windows names the file itself.
std::string FullPath(const std::string& path)
{
    const std::wstring wide = Utf16(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(wide.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0)
            return path;
        if (length < full.size()) {
            full.resize(length);
            return Utf8(full);
        }
        full.resize(length); // too small: `length` counts the terminating NUL too
    }
}
