#include "Paths.h"
#include "PathsWindows.h"

#include "Utf16Windows.h"

#include <windows.h>

namespace {

// The system's own completion: against the current folder (or the drive's, for "D:name"),
// with "." and ".." resolved and "/" turned into "\", as Windows names the file itself.
// Empty when the system cannot complete it.
std::wstring Completed(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
        if (length == 0)
            return {};
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length); // too small: `length` counts the terminating NUL too
    }
}

// The longest full path (of a folder, which is 12 characters shorter than a file's) that the
// classic calls take.
constexpr std::size_t ClassicPathLimit = MAX_PATH - 12;

} // namespace

std::string FullPath(const std::string& path)
{
    const std::wstring full = Completed(Utf16(path));
    return full.empty() ? path : Utf8(full);
}

std::wstring LongPath(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0)
        return path;
    // A relative path counts with the current folder, which the system puts before it. The
    // "\\?\" form is taken as it stands, so "/", "." and ".." are resolved here.
    const std::wstring full = Completed(path);
    if (full.size() < ClassicPathLimit)
        return path;
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share\...
    return L"\\\\?\\" + full;
}

FilePlace PlaceOf(void* handle)
{
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information))
        return {};
    return {information.dwVolumeSerialNumber,
            (std::uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
            {}};
}
