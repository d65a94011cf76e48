/*
 * Passes an address to the test hook when one is set, otherwise to the desktop.
 */
#include "Shell.h"

#include <QDesktopServices>

std::function<void(const QUrl& url)> Shell::TestOpen;

void Shell::Open(const QUrl& url)
{
    if (TestOpen)
        TestOpen(url);
    else
        QDesktopServices::openUrl(url);
}
