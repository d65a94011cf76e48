#pragma once
#include <string>

// The path completed against the current directory when relative; nothing else is normalised.
std::string FullPath(const std::string& path);
