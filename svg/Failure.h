#pragma once
// Failures are raised as std::runtime_error carrying the exact text the user sees
// (UTF-8). The window and quorvia-convert show it through MessageBoxText.
#include <stdexcept>
#include <string>

// The path completed against the current directory when relative; nothing else is normalised.
std::string FullPath(const std::string& path);

// The system's description of errno `errnum`, without trailing blanks, control characters and full stops.
std::string SystemErrorText(int errnum);

// "Cannot open file "%s". %s" and "Cannot create file "%s". %s" for `path` and `errnum`.
[[noreturn]] void RaiseCannotOpen(const std::string& path, int errnum);
[[noreturn]] void RaiseCannotCreate(const std::string& path, int errnum);

// The failure message box's text: a full stop is appended when the message is not
// empty and its last character's code is above that of "." (U+002E).
std::string MessageBoxText(const std::string& message);
