#include "FileInput.h"

#include "Failure.h"
#include "PathsWindows.h"
#include "Utf16Windows.h"

#include <algorithm>
#include <windows.h>

namespace {

HANDLE Handle(std::intptr_t handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// Others may read the file meanwhile but not write it. A folder cannot be opened this way
// (the system says "Access is denied"); a console, a serial port or a pipe would wait for
// input, so what is not a disk file is refused as well.
FileInput::FileInput(const std::string& path) : path_(path)
{
    const HANDLE file = CreateFileW(LongPath(Utf16(path)).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        RaiseCannotOpen(path, int(GetLastError()));
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        RaiseCannotOpen(path, NotRegularFile);
    }
    if (!GetFileSizeEx(file, &size)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        RaiseCannotOpen(path, int(error));
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    regular_ = true;
    size_ = std::uint64_t(size.QuadPart);
    place_ = PlaceOf(file);
}

// What is not a disk file is refused on opening already.
void FileInput::RequireRegular() const
{
    if (!regular_)
        RaiseCannotOpen(path_, NotRegularFile);
}

FileInput::~FileInput()
{
    CloseHandle(Handle(handle_));
}

// Unlike pread, this moves the position ReadNext goes on from; no caller mixes the two.
void FileInput::ReadAt(void* data, std::size_t size, std::uint64_t offset) const
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        OVERLAPPED at{};
        at.Offset = DWORD(offset);
        at.OffsetHigh = DWORD(offset >> 32);
        DWORD got = 0;
        const BOOL ok = ReadFile(Handle(handle_), p, DWORD(std::min<std::size_t>(size, 1u << 30)), &got, &at);
        if (!ok || got == 0)
            RaiseReadError(path_, ok || GetLastError() == ERROR_HANDLE_EOF ? 0 : int(GetLastError()));
        p += got;
        offset += got;
        size -= got;
    }
}

std::size_t FileInput::ReadNext(void* data, std::size_t size)
{
    DWORD got = 0;
    if (!ReadFile(Handle(handle_), data, DWORD(std::min<std::size_t>(size, 1u << 30)), &got, nullptr))
        return 0;
    return got;
}
