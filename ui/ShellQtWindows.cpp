// TShell on Windows: the address goes to the shell itself, with the main window as owner.
#include "Shell.h"
#include "ShellWindows.h"
#include "Unit1.h"

#include <QDir>

std::function<void(const QUrl& url)> TShell::TestOpen;

void TShell::Open(const QUrl& url)
{
    if (TestOpen) {
        TestOpen(url);
        return;
    }
    // A file by its Windows path; a web address exactly as built, with nothing encoded.
    const QString target = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    ShellOpen(target.toStdString(), Form1 ? reinterpret_cast<void*>(Form1->winId()) : nullptr);
}
