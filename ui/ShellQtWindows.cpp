// Shell on Windows: the address goes to the shell itself, owned by the window of the command.
#include "Shell.h"
#include "ShellWindows.h"

#include <QApplication>
#include <QDir>
#include <QWidget>

std::function<void(const QUrl& url)> Shell::TestOpen;

void Shell::Open(const QUrl& url)
{
    if (TestOpen) {
        TestOpen(url);
        return;
    }
    // A file by its Windows path; a web address exactly as built, with nothing encoded.
    const QString target = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    const QWidget* owner = QApplication::activeWindow();
    ShellOpen(target.toStdString(), owner ? reinterpret_cast<void*>(owner->winId()) : nullptr);
}
