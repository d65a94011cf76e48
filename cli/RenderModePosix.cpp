/*
 * Parses the whole command line first, so a wrong one ends with status 2, and help or version text
 * with 0, before the engine is started. Otherwise the process replaces itself with the render
 * program, handing on the same arguments except argv[0]. Control returns only when that start
 * fails, with status 1.
 */
#include "CommandLine.h"
#include "Process.h"
#include "RenderMode.h"
#include "RenderOptions.h"
#include "SystemError.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The render program is installed at a fixed path relative to the tool's own folder, in the
// build tree as when installed (beside the window's web view plugin).
std::string RenderProgramPath()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return QUORVIA_RENDER_PROGRAM;
    // readlink adds no terminating zero, so the length bounds the text.
    const std::string path(self, std::size_t(length));
    // "/opt/bin/tool" keeps "/opt/bin/", slash included.
    return path.substr(0, path.find_last_of('/') + 1) + QUORVIA_RENDER_PROGRAM;
}

} // namespace

int RenderMain(int argc, char* argv[], const ClosedStandardStreams& closed)
{
    RenderLine line;
    const std::string error = ParseRenderLine(argc, argv, line);
    if (!error.empty()) {
        std::fprintf(stderr, "quorvia-convert: %s\nTry 'quorvia-convert --help'.\n", error.c_str());
        return 2;
    }
    if (line.Help) {
        std::fputs(HelpText(argc > 0 ? argv[0] : "quorvia-convert").c_str(), stdout);
        return 0;
    }
    if (line.Version) {
        std::fputs(QUORVIA_VERSION_TEXT "\n", stdout);
        return 0;
    }
    const std::string program = RenderProgramPath();
    argv[0] = const_cast<char*>(program.c_str());
    // A successful exec drops whatever stdio still buffers.
    std::fflush(stdout);
    const bool wasClosed[] = {closed.Input, closed.Output, closed.Error};
    for (int fd = 0; fd < 3; ++fd)
        if (wasClosed[fd])
            close(fd);
    execv(program.c_str(), argv);
    // Saved at once, since later calls may change errno.
    const int reason = errno;
    std::fprintf(stderr, "quorvia-convert: cannot start the render program %s: %s\n", program.c_str(),
                 SystemErrorText(reason).c_str());
    return 1;
}
