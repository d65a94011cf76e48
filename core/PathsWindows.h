#pragma once
// Paths and files as the Windows calls take and give them.
#include "FileInput.h"

#include <string>

// The path as every file call takes it at any length: a full path too long for the classic
// limit (MAX_PATH) goes in the "\\?\" form, which such calls take up to 32767 characters long;
// a shorter one as it is.
std::wstring LongPath(const std::wstring& path);

// The file behind an open handle.
FilePlace PlaceOf(void* handle);
