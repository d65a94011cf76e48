#include "ShellWindows.h"

#include "Utf16Windows.h"

#include <windows.h>
#include <shellapi.h>

void ShellOpen(const std::string& target, void* ownerWindow)
{
    // No verb: the default action, which for an address of the http scheme is the default browser.
    ShellExecuteW(static_cast<HWND>(ownerWindow), nullptr, Utf16(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}
