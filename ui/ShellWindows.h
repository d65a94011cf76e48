#pragma once
// The Windows shell's default action for a document or a web address, as Explorer would
// take it on a double click. Plain Win32, no Qt.
#include <string>

// `target` in UTF-8; `ownerWindow` (an HWND, or null) owns any window the system shows.
// The result is not looked at: the system reports its own failures, if any.
void ShellOpen(const std::string& target, void* ownerWindow);
