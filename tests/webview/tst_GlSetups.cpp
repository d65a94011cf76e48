// The SVG page on the X server and OpenGL setup the run was started with (GLX, an X server
// without GLX, EGL, no OpenGL at all): the window lives and shows the document as the X server
// has it. Where the window is kept on the engine's first show (QUORVIA_EXPECT_WINDOW_KEPT=1),
// its native window stays the same.
#include "FormFixture.h"
#include "PageControl.h"
#include "WebTestSupport.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

class TestGlSetups : public QObject {
    Q_OBJECT

private slots:
    void svgPageShowsTheDocument();
};

void TestGlSetups::svgPageShowsTheDocument()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString svg = dir.filePath(QStringLiteral("two colours.svg"));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(TwoColourSvg) > 0);
    file.close();

    TTestForm form = MakeTestForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    const WId before = form->winId();
    const QWindow* windowBefore = form->windowHandle();

    QTest::mouseClick(form->PageControl1->Tabs(), Qt::LeftButton, {},
                      form->PageControl1->Tabs()->tabRect(1).center());
    QCOMPARE(form->PageControl1->ActivePage(), form->TabSheet3);
    form->Guarded([&] { form->WebBrowser1->Navigate(svg); });

    // What the X server shows in the view's area: red on the left, blue on the right.
    QWidget* view = form->WebBrowser1;
    const auto shownAt = [&](QPoint inView) {
        const QPoint at = view->mapTo(form.get(), inView);
        const QImage shot = form->screen()->grabWindow(form->winId()).toImage();
        return shot.pixelColor(at * shot.devicePixelRatio());
    };
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(shownAt(QPoint(100, 150)), QColor(255, 0, 0)), LoadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(shownAt(QPoint(300, 150)), QColor(0, 0, 255)), LoadTimeoutMs);
    QVERIFY(form->isVisible());

    if (qgetenv("QUORVIA_EXPECT_WINDOW_KEPT") == "1") {
        QCOMPARE(form->winId(), before);
        QCOMPARE(form->windowHandle(), windowBefore);
    }
    qInfo("native window %s", form->winId() == before ? "kept" : "made anew");
}

QTEST_MAIN(TestGlSetups)
#include "tst_GlSetups.moc"
