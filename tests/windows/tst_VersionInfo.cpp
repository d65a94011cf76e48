// The window program's resources as windres compiled them, linked into this test: the version
// information and the manifest, read back the way Explorer and the loader read them.
#include "Check.h"

#include <string>
#include <windows.h>

namespace {

std::wstring VersionString(const void* block, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(block, path.c_str(), &value, &length) || length == 0)
        return L"<none>";
    return static_cast<const wchar_t*>(value);
}

void VersionInformation()
{
    // The version functions take a file name, not a module handle, so the test asks for its own
    // path first.
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const DWORD size = GetFileVersionInfoSizeW(self, nullptr);
    CHECK(size > 0);
    std::string block(size, '\0');
    CHECK(GetFileVersionInfoW(self, 0, size, block.data()));
    CHECK(VersionString(block.data(), L"ProductName") == L"Quorvia");
    CHECK(VersionString(block.data(), L"FileDescription") == L"Quorvia");
    CHECK(VersionString(block.data(), L"FileVersion") == L"1.0.0.0");
    CHECK(VersionString(block.data(), L"ProductVersion") == L"1.0.0.0");
    // Will point into block rather than to a copy, so block has to outlive its use.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    CHECK(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    if (fixed != nullptr) {
        CHECK_EQUAL(fixed->dwFileVersionMS, DWORD(0x00010000));
        CHECK_EQUAL(fixed->dwFileVersionLS, DWORD(0));
        CHECK_EQUAL(fixed->dwProductVersionMS, DWORD(0x00010000));
    }
}

void Manifest()
{
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    CHECK(found != nullptr);
    if (found == nullptr)
        return;
    const char* text = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
    // Resource data carries no terminating zero, so the length must come from SizeofResource.
    const std::string manifest(text, SizeofResource(nullptr, found));
    CHECK(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"") != std::string::npos);
    CHECK(manifest.find("level=\"asInvoker\"") != std::string::npos);
    CHECK(manifest.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}") != std::string::npos); // Vista
    CHECK(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos); // 10
    // The bare word may appear, say in a comment; an opening "<dpiAware" fails, and so does
    // "<dpiAwareness", which begins the same way.
    CHECK(manifest.find("dpiAware") == std::string::npos || manifest.find("<dpiAware") == std::string::npos);
}

} // namespace

int wmain()
{
    Run(VersionInformation);
    Run(Manifest);
    std::printf("%d failed checks\n", Failures);
    return Failures == 0 ? 0 : 1;
}
