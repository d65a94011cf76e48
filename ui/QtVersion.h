#pragma once
// Qt's private interfaces hold only for the Qt whose headers the program was built with: their
// callers ask this first, and take a public way otherwise.
#include <QtGlobal>

#include <cstring>

inline bool RunningTheQtBuiltAgainst()
{
    return std::strcmp(qVersion(), QT_VERSION_STR) == 0;
}
