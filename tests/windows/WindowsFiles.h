/*
 * Gives tests scratch folders, whole-file reads and writes, sorted listings and a second process
 * to test against. Paths are held as UTF-8 and converted to UTF-16 at each Windows call. A Child
 * starts this same executable with an event name as its first argument; the child's side passes
 * that name to SignalReadyAndWait, and the parent waits in Ready and later calls End or lets the
 * destructor do it.
 */
#pragma once
// Real files and child processes for the Windows tests, in UTF-8 like the code under test.
#include "Utf16Windows.h"

#include <algorithm>
#include <string>
#include <vector>
#include <windows.h>

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempFolder {
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        // Tick count and process id only pick a starting number. CreateDirectoryW fails on a name
        // that exists, so the loop moves on to the next number and never adopts a folder left by
        // another run.
        for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; ++n) {
            path_ = Utf8(base) + "quorvia-test-" + std::to_string(n);
            if (CreateDirectoryW(Utf16(path_).c_str(), nullptr))
                break;
        }
    }
    ~TempFolder() { Remove(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }

private:
    // Depth first, because RemoveDirectoryW only removes an empty folder.
    static void Remove(const std::string& folder)
    {
        WIN32_FIND_DATAW entry;
        const HANDLE find = FindFirstFileW(Utf16(folder + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring path = Utf16(folder) + L"\\" + name;
                // DeleteFileW refuses read-only files, so the attributes are reset first. `entry`
                // still holds the ones found by the search, so the directory test below is
                // unaffected.
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    Remove(Utf8(path));
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(find, &entry));
            // An open search handle keeps the folder in use, so it is closed before the folder is
            // removed.
            FindClose(find);
        }
        RemoveDirectoryW(Utf16(folder).c_str());
    }

    std::string path_;
};

// Replaces any existing content; true only if every byte was written.
inline bool WriteBytes(const std::string& path, const std::string& bytes)
{
    const HANDLE file = CreateFileW(Utf16(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
    CloseHandle(file);
    return ok;
}

inline std::string ReadBytes(const std::string& path)
{
    // Sharing write access lets this open a file that another handle still has open for writing.
    const HANDLE file = CreateFileW(Utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    // Any failure to open gives this text, not only an absent file.
    if (file == INVALID_HANDLE_VALUE)
        return "<missing>";
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// Every name in the folder, sorted; hidden ones and leftover temporary files included.
inline std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW(Utf16(folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(Utf8(name));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string Printable(const std::vector<std::string>& names)
{
    std::string text = "{";
    // The size exceeds 1 once a name follows the brace, so a and b give {"a", "b"} and an empty
    // list gives {}.
    for (const std::string& name : names)
        text += (text.size() > 1 ? ", \"" : "\"") + name + "\"";
    return text + "}";
}

inline std::string CurrentFolder()
{
    wchar_t folder[32768];
    const DWORD length = GetCurrentDirectoryW(32768, folder);
    return Utf8(std::wstring(folder, length));
}

// This test program again, as another process, with `arguments`; it signals the event
// `ready` once it has done its part, then waits to be ended.
class Child {
public:
    Child(const std::wstring& arguments, DWORD flags = 0)
    {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring name = L"QuorviaTestReady" + std::to_wstring(GetCurrentProcessId()) +
                                  std::to_wstring(GetTickCount64());
        // Created before the child starts, so the child can open it by name. Manual reset keeps it
        // signalled, so an early signal is not lost and Ready can be asked again.
        ready_ = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        // CreateProcessW may write to the command line, hence a mutable string.
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + name + L" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                           &info)) {
            process_ = info.hProcess;
            id_ = info.dwProcessId;
            CloseHandle(info.hThread);
        }
    }
    ~Child()
    {
        End();
        CloseHandle(ready_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whether the child has signalled within 20 seconds.
    bool Ready() const
    {
        // The lowest signalled index wins: a child that exits without signalling gives index 1 and
        // false at once, without using up the 20 seconds.
        const HANDLE both[] = {ready_, process_};
        return process_ != nullptr && WaitForMultipleObjects(2, both, FALSE, 20000) == WAIT_OBJECT_0;
    }
    DWORD Id() const { return id_; }
    // Whether it has ended within `milliseconds`.
    bool Ended(DWORD milliseconds) const { return process_ && WaitForSingleObject(process_, milliseconds) == WAIT_OBJECT_0; }
    // Termination is asynchronous, so this waits for the process to be gone. Clearing the handle
    // makes a second call harmless, but Ended then returns false.
    void End()
    {
        if (process_ != nullptr) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 20000);
            CloseHandle(process_);
            process_ = nullptr;
        }
    }

private:
    HANDLE ready_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

// In the child: tells the parent that this part is done, then waits to be ended.
[[noreturn]] inline void SignalReadyAndWait(const wchar_t* readyName)
{
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName);
    SetEvent(ready);
    for (;;)
        Sleep(INFINITE);
}
