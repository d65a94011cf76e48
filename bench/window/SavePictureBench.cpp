// Time from the click on the web view menu's save command to the PNG on disk, for the document
// given, a number of times in one process.
// Usage: bench_save_picture DOCUMENT.svg OUTPUT.png RUNS [PAUSE_MS [SCALE]]
// PAUSE_MS is the time between the document's load and the first right-click, as a person takes to
// reach for the menu (0 unless given); with SCALE above 1 the save at a chosen size is timed,
// at that many times the natural size (the size dialog answered at once). Prints one time in
// milliseconds a line.
#include "PageControl.h"
#include "Unit1.h"
#include "WebBrowser.h"
#include "PictureSizeDialog.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int TimeoutMs = 20000;

QAction* SaveAction(QMenu* menu, bool atSize)
{
    const QString text = atSize ? QStringLiteral("按尺寸另存为PNG格式...") : QStringLiteral("图片另存为PNG格式...");
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "bench_save_picture: %s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (argc < 4 || argc > 6)
        Fail("usage: bench_save_picture DOCUMENT.svg OUTPUT.png RUNS [PAUSE_MS [SCALE]]");
    const QString document = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    const int runs = std::atoi(argv[3]);
    const int pauseMs = argc >= 5 ? std::atoi(argv[4]) : 0;
    const int scale = argc == 6 ? std::atoi(argv[5]) : 1;

    // The program's window with its SVG page in front, as the user has it.
    TForm1 form;
    Form1 = &form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        Fail("the window was not shown");
    form.PageControl1->Tabs()->setCurrentIndex(1);
    TWebBrowser& browser = *form.WebBrowser1;
    if (!browser.View())
        Fail("no web view");
    QSignalSpy finished(browser.View(), SIGNAL(loadFinished(bool)));
    browser.Navigate(document);
    if (!finished.wait(TimeoutMs))
        Fail("the document did not load");
    QTest::qWait(pauseMs);
    TWebBrowser::TestSaveName = [&output](const QString&) { return output; };
    TWebBrowser::TestPictureSize = [scale](PictureSizeDialog& dialog) -> std::optional<PictureRequest> {
        dialog.WidthBox->setValue(dialog.WidthBox->value() * scale);
        return dialog.Request();
    };

    for (int run = 0; run < runs; ++run) {
        QFile::remove(output);
        QTest::mouseClick(browser.View()->focusProxy(), Qt::RightButton, {}, QPoint(5, 5));
        if (!QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, TimeoutMs))
            Fail("no menu");
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* save = SaveAction(menu, scale > 1);
        if (!save)
            Fail("no save command in the menu");
        QElapsedTimer clock;
        clock.start();
        save->trigger();
        menu->close();
        // The file is written inside one event's handling: look after each.
        while (!QFile::exists(output)) {
            if (clock.elapsed() > TimeoutMs)
                Fail("the picture was not saved");
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        std::printf("%.2f\n", double(clock.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
    }
    return 0;
}
