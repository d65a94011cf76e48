#include "SafeFile.h"

#include "Failure.h"
#include "Parallel.h"
#include "PathsWindows.h"
#include "Utf16Windows.h"

#include <algorithm>
#include <io.h>
#include <mutex>
#include <random>
#include <windows.h>

namespace {

// The descriptor member holds a C runtime descriptor wrapping the handle, so the class stays
// the same on both systems.
HANDLE Handle(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// A symbolic link at the path keeps pointing at the document, as it would if the file were written in place.
std::wstring ResolveTarget(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return path;
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return path;
    std::wstring target(32768, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file, target.data(), DWORD(target.size()), FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (length == 0 || length >= target.size())
        return path;
    target.resize(length);
    return target;
}

// Where a document under a free name goes: its folder and the name.
FilePlace FreeNamePlace(const std::wstring& target)
{
    const std::size_t cut = target.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? L"." : target.substr(0, cut + 1);
    const HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FilePlace place;
    if (handle != INVALID_HANDLE_VALUE) {
        place = PlaceOf(handle);
        CloseHandle(handle);
    }
    place.Name = Utf8(target.substr(cut == std::wstring::npos ? 0 : cut + 1));
    return place;
}

// Beside the target, named after it so a leftover (power cut) can be recognised.
std::wstring TempName(const std::wstring& target, std::mt19937_64& random)
{
    const std::size_t cut = target.find_last_of(L"\\/:");
    const std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
    const std::wstring name = target.substr(folder.size()).substr(0, 100);
    static const wchar_t Digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::wstring suffix;
    for (std::uint64_t bits = random(); suffix.size() < 12; bits /= 36)
        suffix += Digits[bits % 36];
    return folder + L"." + name + L"." + suffix + L".tmp";
}

// Marks the open temporary file for deletion when its handle closes, or takes the mark back.
// With the mark set, however the process ends (Ctrl+C, Ctrl+Break, the console closed, killed)
// the system removes the file.
bool DeleteOnClose(HANDLE file, bool remove)
{
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

// ERROR_SHARING_VIOLATION when another program holds the file at `path` open without letting
// it be removed, else 0. Asked first, as ReplaceFileW would fail with a vaguer reason (and
// Wine's leaves a file of its own behind in the folder).
DWORD ReplacedFileInUse(const std::wstring& path)
{
    const HANDLE file = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : 0;
}

// From taking back a temporary's delete mark to its rename the system would no longer remove
// it, so a console event (Ctrl+C, Ctrl+Break, the console closed) lets the renames under way
// finish before the process ends, and no other starts.
std::mutex& RenameSection()
{
    static std::mutex section;
    return section;
}

BOOL WINAPI FinishRenamesFirst(DWORD)
{
    RenameSection().lock(); // kept until the process ends
    return FALSE;           // the next handler, the system's, ends the process
}

void WatchConsoleEvents()
{
    static const bool watching = SetConsoleCtrlHandler(FinishRenamesFirst, TRUE);
    (void)watching;
}

} // namespace

SafeFile::SafeFile(const std::string& path, const FileInput* source) : path_(path)
{
    WatchConsoleEvents();
    if (source != nullptr) {
        haveSource_ = true;
        source_ = source->Place();
    }
    const std::wstring target = LongPath(ResolveTarget(LongPath(Utf16(path))));
    target_ = Utf8(target);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Fail where creating the file in place would: replacing would pass over a read-only
        // file, and over one that another program holds open.
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
            RaiseCannotCreate(path_, ERROR_ACCESS_DENIED);
        // Looked at without asking for access first: the input, held open for reading only,
        // would refuse to be opened for writing with a vaguer reason.
        const HANDLE seen = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        0, nullptr);
        if (seen != INVALID_HANDLE_VALUE) {
            destination_ = PlaceOf(seen);
            const DWORD type = GetFileType(seen);
            CloseHandle(seen);
            CheckNotSource(destination_);
            if (type != FILE_TYPE_DISK)
                RaiseCannotCreate(path_, NotRegularFile);
        }
        const HANDLE existing = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (existing == INVALID_HANDLE_VALUE)
            RaiseCannotCreate(path_, int(GetLastError()));
        CloseHandle(existing);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        RaiseCannotCreate(path_, int(GetLastError()));
    } else {
        destination_ = FreeNamePlace(target);
    }

    std::random_device seed;
    std::mt19937_64 random((std::uint64_t(seed()) << 32) ^ seed() ^ GetTickCount64() ^ GetCurrentProcessId());
    HANDLE file = INVALID_HANDLE_VALUE;
    std::wstring temp;
    for (int attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = LongPath(TempName(target, random));
        // CREATE_NEW: never write through a name another process placed there.
        file = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt == 100))
            RaiseCannotCreate(path_, int(GetLastError()));
    }
    tempPath_ = Utf8(temp);
    document_ = PlaceOf(file);
    DeleteOnClose(file, true);
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
    if (fd_ < 0) {
        CloseHandle(file);
        RaiseCannotCreate(path_, ERROR_TOO_MANY_OPEN_FILES);
    }
}

void SafeFile::Discard()
{
    if (fd_ < 0)
        return;
    DeleteOnClose(Handle(fd_), true); // taken back already when a rename failed
    _close(fd_);                      // closes the handle, and with it removes the temporary file
    fd_ = -1;
}

void SafeFile::Write(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD written = 0;
        const DWORD piece = DWORD(std::min<std::size_t>(size, 1u << 30));
        if (!WriteFile(Handle(fd_), p, piece, &written, nullptr))
            RaiseWriteError(path_, int(GetLastError()));
        if (written == 0)
            RaiseWriteError(path_, 0);
        p += written;
        size -= written;
        stored_ += written;
    }
}

void SafeFile::Commit()
{
    if (!FlushFileBuffers(Handle(fd_)))
        RaiseWriteError(path_, int(GetLastError()));
    const std::lock_guard<std::mutex> section(RenameSection());
    RenameIntoPlace();
}

// The bytes are on disk already. Called within the rename section.
void SafeFile::RenameIntoPlace()
{
    if (!DeleteOnClose(Handle(fd_), false))
        RaiseWriteError(path_, int(GetLastError()));
    // Closed first: the rename needs the file that no one holds open.
    const int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0) {
        DeleteFileW(Utf16(tempPath_).c_str());
        RaiseWriteError(path_, ERROR_WRITE_FAULT);
    }
    const std::wstring temp = Utf16(tempPath_);
    const std::wstring target = Utf16(target_);
    // ReplaceFileW keeps the replaced file's attributes, security and identity; a file that is
    // not there (yet, or any more) is simply moved into place.
    DWORD error = ReplacedFileInUse(target);
    bool done = error == 0 && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES &&
                ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!done && error == 0)
        done = MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!done) {
        if (error == 0)
            error = GetLastError();
        DeleteFileW(temp.c_str());
        RaiseCannotCreate(path_, int(error));
    }
    committed_ = true;
}

std::vector<std::exception_ptr> FlushTogether(const std::vector<SafeFile*>& files)
{
    // Windows has no flush of a whole volume for a program without administrator rights, so
    // each file is flushed, several at once from threads of their own.
    std::vector<DWORD> errors(files.size(), 0);
    ForEachInParallel(files.size(), 16, [&](std::size_t k) {
        if (!FlushFileBuffers(Handle(files[k]->fd_)))
            errors[k] = GetLastError();
    });
    std::vector<std::exception_ptr> failures(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (errors[i] == 0)
            continue;
        try {
            RaiseWriteError(files[i]->path_, int(errors[i]));
        } catch (...) {
            failures[i] = std::current_exception();
        }
        files[i]->Discard();
    }
    return failures;
}

bool SafeFile::InMemory() const
{
    return false;
}

void SafeFile::PutInPlace()
{
    const std::lock_guard<std::mutex> section(RenameSection());
    try {
        RenameIntoPlace();
    } catch (...) {
        Discard();
        throw;
    }
}
