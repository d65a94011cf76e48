// The Windows entry: the command line arrives in UTF-16, so any file name (Chinese ones
// among them) reaches the tool intact as UTF-8, and the tool's UTF-8 output goes out unchanged.
#include "ConvertMain.h"
#include "Utf16Windows.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// Ctrl+C, Ctrl+Break, the console closed or the session ending: the run did not finish, which
// its status must say (STATUS_CONTROL_C_EXIT, as Windows' own handler gives, which not every
// system's does). Registered first, this runs last, after the safe writer's own handler has
// let the renames under way finish; the temporary files, marked for deletion, go as the
// process's handles close.
BOOL WINAPI EndInterrupted(DWORD)
{
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    const ClosedStandardStreams closed = ReopenClosedStandardStreams();
    SetConsoleCtrlHandler(EndInterrupted, TRUE);
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8(argv[i]));
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    // Lines end in LF alone, as on Linux; a console shows the UTF-8 text as such, and gets
    // its own code page back at the end.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const UINT consolePage = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    const int exitCode = ConvertMain(argc, pointers.data(), closed);
    std::fflush(stdout);
    std::fflush(stderr);
    if (consolePage != 0)
        SetConsoleOutputCP(consolePage);
    return exitCode;
}
