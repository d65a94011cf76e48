#include "InstanceGuard.h"
#include "MessageBoxes.h"
#include "Process.h"
#include "ProgramIdentity.h"
#include "Style.h"
#include "Translations.h"
#include "Unit1.h"

#include <QApplication>
#include <QLoggingCategory>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// How long the program may take to end once its window is gone.
constexpr std::chrono::seconds ShutdownLimit{3};

} // namespace

int main(int, char* argv[])
{
    // Before any file is opened, so that none of them takes a closed 0, 1 or 2.
    ReopenClosedStandardStreams();
    // Before anything is shown: a second copy leaves at once, silently.
    if (EndsSilently(AcquireInstanceLock(DisplayName)))
        return 0;

    // The command line is ignored; Qt gets only the program name.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    // Qt's and the engine's informational lines (the engine prints a block of them on its first
    // use) say nothing to a user at a terminal; warnings still go out. QT_LOGGING_RULES and the
    // user's logging files come after these rules and override them.
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false\nqt.*.info=false\njs.info=false"));
    QApplication application(qtArgc, qtArgv);

    LoadQtTranslations();
    ApplyStyle(QStringLiteral("Tablet Light"));
    // The name, not the display name: a display name would be appended to every window title.
    QCoreApplication::setApplicationName(QString::fromUtf8(DisplayName));
    // Ties the window to its installed menu entry, for the desktop's icon and grouping.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvia.Quorvia"));

    TForm1 form;
    Form1 = &form;
    // Dialogs and message boxes show the window's icon too.
    QApplication::setWindowIcon(form.windowIcon());
    form.show();
    application.exec();
    // The window is gone: a copy started from now on shows its own.
    ReleaseInstanceLock();
    // The engine's shutdown waits for its threads, and one of them may wait for ever on a file
    // a page named (a FIFO no one writes to): the process must not outlive the window for that.
    std::thread([] {
        std::this_thread::sleep_for(ShutdownLimit);
        std::_Exit(0);
    }).detach();
    Form1 = nullptr;
    return 0;
}
