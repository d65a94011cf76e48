#include "Shell.h"

#include <QDesktopServices>

std::function<void(const QUrl& url)> TShell::TestOpen;

void TShell::Open(const QUrl& url)
{
    if (TestOpen)
        TestOpen(url);
    else
        QDesktopServices::openUrl(url);
}
