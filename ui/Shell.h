#pragma once
// Hands a file or a web address to the user's default application; the result is ignored.
#include <QUrl>
#include <functional>

struct Shell {
    static void Open(const QUrl& url);

    // Receives each address in place of the desktop, so tests see what would be opened.
    static std::function<void(const QUrl& url)> TestOpen;
};
