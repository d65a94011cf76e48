// --render at the document's own size writes the very pixels of the window's own save of the
// same document: the web view shows it and its save command writes it, as a user's click does,
// for every kind of document the render tests draw. A document that uses nothing outside
// itself is drawn by the view's own page there, not by the render component; and the window's
// engine runs on a display, the render program's without one.
#include "ChildProcess.h"
#include "MessageBoxes.h"
#include "RenderDocuments.h"
#include "WebBrowser.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestSameAsWindowSave : public QObject {
    Q_OBJECT

private slots:
    void sameAsWindowSave_data();
    void sameAsWindowSave();
};

void TestSameAsWindowSave::sameAsWindowSave_data()
{
    AddOneTimesRows();
}

void TestSameAsWindowSave::sameAsWindowSave()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, document);
    QTemporaryDir dir;
    QString failure;
    QVERIFY2(!RenderedOneTimes(dir.path(), name, document, QUORVIA_CONVERT, &failure).isEmpty(), qPrintable(failure));

    QWidget window;
    window.resize(600, 420);
    auto* browser = new TWebBrowser(&window);
    browser->setGeometry(0, 0, 580, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy loaded(browser->View(), SIGNAL(loadFinished(bool)));
    browser->Navigate(dir.filePath(name));
    QVERIFY(loaded.wait(30000));
    QCOMPARE(loaded.first().first().toBool(), true);

    const QString saved = dir.filePath("saved.png");
    QStringList boxes;
    MessageBoxes::TestShow = [&](QMessageBox& box) { boxes << box.text(); };
    TWebBrowser::TestSaveName = [&](const QString&) { return saved; };
    // The save command as the menu gives it for the whole document, at its own size: on the
    // page beyond the document, where no picture the document holds is.
    PictureInfo whole;
    whole.Vector = true;
    browser->SavePictureAsPng(QPoint(560, 380), whole, false);
    QVERIFY(QTest::qWaitFor([&] { return !browser->Saving(); }, 60000));
    MessageBoxes::TestShow = nullptr;
    TWebBrowser::TestSaveName = nullptr;
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    QVERIFY(QFile::exists(saved));
    const QString difference = PixelDifference(QImage(dir.filePath(name + "_.png")), QImage(saved));
    QVERIFY2(difference.isEmpty(), qPrintable("written against the window's save: " + difference));
}

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    TestSameAsWindowSave test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_SameAsWindowSave.moc"
