#pragma once
// Windows takes and gives paths and texts as UTF-16; the rest of the program holds UTF-8.
#include <string>

// Invalid UTF-8 becomes U+FFFD, as the system would show it anyway.
std::wstring Utf16(const std::string& text);
std::string Utf8(const std::wstring& text);
