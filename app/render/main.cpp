// quorvia-render: the drawing behind `quorvia-convert --render`, which starts it with its own
// command line. It holds the web engine, so that the tool itself never loads Qt.
#include "CssColour.h"
#include "MemoryBudget.h"
#include "Process.h"
#include "RenderBatch.h"
#include "RenderOptions.h"

#include <QApplication>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace {

// What one page with its renderer process needs for an ordinary document; the default number
// of jobs leaves this much of the memory budget to each.
constexpr std::size_t TypicalSlotBytes = std::size_t(384) << 20;

// The engine runs without a display, and as root only without its sandbox, which refuses to
// start there (the run's profile starts the engine before any renderer of the component);
// its start-up report is no output of ours.
void PrepareEngine()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (RunningAsRoot())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The engine's warnings are about its own set-up, not about the documents: standard error
    // holds the failures' lines only.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The engine's processes log to standard error by themselves (with a display, a GPU
    // channel that fails on every canvas): fatal errors only. And no frame waits for a screen
    // that is not there: a shown document's frames come as soon as they are drawn. Flags the
    // caller gave go first; the window's engine, in its own process, keeps its own.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    flags += " --log-level=3 --disable-frame-rate-limit --disable-gpu-vsync";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.trimmed());
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

int DefaultJobs()
{
    return int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(UsableCoreCount()),
                                                              MemoryBudgetBytes() / TypicalSlotBytes)));
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything opens a file: the engine and the pictures being written would otherwise
    // take a descriptor the caller closed, and the list of pictures would go into one of them.
    const ClosedStandardStreams closed = ReopenClosedStandardStreams();
    std::signal(SIGPIPE, SIG_IGN); // a reader that goes early fails the list, not the run
    RenderLine line;
    const std::string error = ParseRenderLine(argc, argv, line);
    if (!error.empty() || line.Help || line.Version) {
        std::fprintf(stderr, "quorvia-render: run it as quorvia-convert --render\n");
        return 2;
    }
    const std::optional<QColor> background =
        line.Background.empty() ? QColor(Qt::transparent) : CssColour(QString::fromStdString(line.Background));
    if (!background) {
        std::fprintf(stderr, "quorvia-convert: --background needs a CSS colour, not \"%s\"\n"
                             "Try 'quorvia-convert --help'.\n", line.Background.c_str());
        return 2;
    }
    const int jobs = line.Jobs > 0 ? line.Jobs : DefaultJobs();
    const std::size_t memoryPerSlot = MemoryBudgetBytes() / std::size_t(std::min<std::size_t>(jobs, line.Files.size()));

    PrepareEngine();
    // Qt reads options such as -style from its arguments: a file of that name is not one.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    RenderBatch batch(line, *background, jobs, memoryPerSlot);
    int status = batch.Run();
    // The list of pictures is lost (closed at start, or a write of it failed): a script relies
    // on it, as for the other modes.
    const bool listWritten = std::fflush(stdout) == 0 && !std::ferror(stdout);
    if (closed.Output || !listWritten) {
        std::fprintf(stderr, "quorvia-convert: cannot write to standard output\n");
        status = 1;
    }
    // Every picture is in place and told: the engine is left without being shut down, as one of
    // its threads may wait for ever on a file a document named (a FIFO no one writes to), and
    // its shutdown waits for that thread. Its processes end as this one does.
    std::fflush(stderr);
    _exit(status);
}
