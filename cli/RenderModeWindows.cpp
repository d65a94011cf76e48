/*
 * Prints that rendering is unavailable to stderr and returns 2.
 */
#include "RenderMode.h"

#include <cstdio>

int RenderMain(int, char*[], const ClosedStandardStreams&)
{
    std::fputs("quorvia-convert: --render is not available: the Windows tool has no web engine\n", stderr);
    return 2;
}
