#include "RenderMode.h"

#include <cstdio>

int RenderMain(int, char*[])
{
    std::fputs("quorvia-convert: --render is not available: the Windows tool has no web engine\n", stderr);
    return 2;
}
