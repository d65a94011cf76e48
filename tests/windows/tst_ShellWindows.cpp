// The shell's default action under Windows: a program with a Chinese name, handed over as a
// document would be, is started by the shell with the name intact.
#include "Check.h"
#include "ShellWindows.h"
#include "WindowsFiles.h"

namespace {

const std::string Name = "\xe6\x89\x93\xe5\xbc\x80.exe"; // 打开.exe

std::string SelfPath()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return Utf8(std::wstring(self, length));
}

void OpensWithDefaultAction()
{
    TempFolder dir;
    const std::string copy = dir.File(Name);
    CHECK(CopyFileW(Utf16(SelfPath()).c_str(), Utf16(copy).c_str(), TRUE));
    ShellOpen(copy, nullptr);
    const std::string marker = copy + ".ran";
    for (int i = 0; i < 200 && ReadBytes(marker) == "<missing>"; ++i)
        Sleep(100);
    CHECK_EQUAL(ReadBytes(marker), "started by the shell");
    Sleep(200); // the copy may still be on its way out, holding its own file
}

} // namespace

int wmain()
{
    const std::string self = SelfPath();
    if (self.ends_with("\\" + Name)) // the copy: say that it ran
        return WriteBytes(self + ".ran", "started by the shell") ? 0 : 1;
    Run(OpensWithDefaultAction);
    std::printf("%d failed checks\n", Failures);
    return Failures == 0 ? 0 : 1;
}
