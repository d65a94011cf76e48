// The single-instance guard under Windows: copies of this program play the program's start,
// which leaves at once, silently and with exit code 0, while another copy holds the mutex.
#include "Check.h"
#include "InstanceGuard.h"
#include "WindowsFiles.h"

namespace {

// Whether the mutex "Quorvia" exists, as any process of the logon sees it.
bool MutexExists()
{
    const HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Quorvia");
    if (mutex == nullptr)
        return false;
    CloseHandle(mutex);
    return true;
}

// A copy that starts as the program does; it signals once it runs past the guard.
struct Copy {
    HANDLE Process = nullptr;
    HANDLE Running = nullptr;
    HANDLE Output = nullptr; // what the copy printed, read from here

    explicit Copy(const std::wstring& runningName)
    {
        Running = CreateEventW(nullptr, TRUE, FALSE, runningName.c_str());
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring commandLine = L"\"" + std::wstring(self) + L"\" copy " + runningName;
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE write = nullptr;
        CreatePipe(&Output, &write, &inherit, 0);
        SetHandleInformation(Output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = write;
        startup.hStdError = write;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
            Process = info.hProcess;
            CloseHandle(info.hThread);
        }
        CloseHandle(write);
    }
    ~Copy()
    {
        Kill();
        CloseHandle(Running);
        CloseHandle(Output);
    }

    bool RunsPastGuard() const
    {
        const HANDLE both[] = {Running, Process};
        return Process != nullptr && WaitForMultipleObjects(2, both, FALSE, 20000) == WAIT_OBJECT_0;
    }
    DWORD ExitCode(DWORD milliseconds) const
    {
        DWORD code = 259;
        if (WaitForSingleObject(Process, milliseconds) == WAIT_OBJECT_0)
            GetExitCodeProcess(Process, &code);
        return code;
    }
    std::string Printed() const
    {
        std::string text;
        char buffer[256];
        DWORD got = 0;
        while (ReadFile(Output, buffer, sizeof buffer, &got, nullptr) && got > 0)
            text.append(buffer, got);
        return text;
    }
    void Kill()
    {
        if (Process != nullptr) {
            TerminateProcess(Process, 9);
            WaitForSingleObject(Process, 20000);
            CloseHandle(Process);
            Process = nullptr;
        }
    }
};

std::wstring EventName(int n)
{
    return L"QuorviaGuardTest" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(n);
}

void SecondCopyLeavesAtOnceThirdRunsAfterFirst()
{
    CHECK(!MutexExists());
    Copy first(EventName(1));
    CHECK(first.RunsPastGuard());
    CHECK(MutexExists());

    Copy second(EventName(2));
    CHECK_EQUAL(second.ExitCode(20000), DWORD(0));
    CHECK(WaitForSingleObject(second.Running, 0) == WAIT_TIMEOUT);
    CHECK_EQUAL(second.Printed(), "");
    CHECK(first.ExitCode(0) == 259); // still running
    CHECK(MutexExists());

    // The first ends without releasing anything (as a crash would): the next copy runs.
    first.Kill();
    CHECK(!MutexExists());
    Copy third(EventName(3));
    CHECK(third.RunsPastGuard());
    CHECK(MutexExists());
    third.Kill();
}

// The copy: the program's start-up steps 2 to 4, then it runs until it is ended.
int RunAsCopy(const wchar_t* runningName)
{
    if (EndsSilently(AcquireInstanceLock("Quorvia")))
        return 0;
    SignalReadyAndWait(runningName);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"copy")
        return RunAsCopy(argv[2]);
    Run(SecondCopyLeavesAtOnceThirdRunsAfterFirst);
    std::printf("%d failed checks\n", Failures);
    return Failures == 0 ? 0 : 1;
}
