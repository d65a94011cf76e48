// The SVG page's commands on the real window: browse local, browse network, and the open-file
// dialog shared with the PNG page.
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "PageControl.h"
#include "StatusBar.h"
#include "FormFixture.h"
#include "WebBrowser.h"
#include "WebTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// Counts the events of one type that reach the watched object.
class TEventCounter : public QObject {
public:
    // The counter is only borrowed: the int must outlive the filter. The test that uses it
    // therefore declares the int first.
    TEventCounter(QEvent::Type type, int* count) : Type(type), Count(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == Type)
            ++*Count;
        // False passes the event on to the watched object; true would swallow it and change the
        // behaviour being measured.
        return false;
    }

private:
    QEvent::Type Type;
    int* Count;
};

// QtTest calls init and cleanup around each of the test slots, so every test gets a fresh form,
// folder and set of records.
class TestSvgPage : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void viewFillsLowerGroup();
    void browseLocalShowsChosenFile();
    void browseLocalCancelled();
    void browseNetworkWithInitialText();
    void browseNetworkWithEmptyField();
    void browseNetworkAfterBrowseLocal();
    void browseNetworkWithLongPastedAddress();
    void enterInAddressFieldDoesNotNavigate();
    void dialogNameCarriesBetweenPages();
    void nativeWindowKeptOnFirstShow();

private:
    QWidget* ShowSvgPage();
    bool WaitForLoad(QPushButton* button);

    std::unique_ptr<QTemporaryDir> Dir;
    TTestForm Form;
    // Filled by the hooks that init installs. An empty BoxTexts at the end of a test means no box
    // was reported.
    QStringList BoxTexts;
    // This list and DialogNames grow together, one entry per opening of the dialog, so equal
    // indexes belong to the same opening.
    QStringList DialogFilters;
    QStringList DialogNames;
    // What the dialog hook returns; no value stands for a cancelled dialog.
    std::optional<QString> DialogAnswer;
};

void TestSvgPage::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    BoxTexts.clear();
    DialogFilters.clear();
    DialogNames.clear();
    DialogAnswer.reset();
    MessageBoxes::TestShow = [this](QMessageBox& box) { BoxTexts << box.text(); };
    TOpenDialog::TestAnswer = [this](const TOpenDialog& dialog) {
        // Filter and name are noted before the answer is given, so DialogNames holds what each
        // opening proposed, not what was then chosen.
        DialogFilters << dialog.Filter;
        DialogNames << dialog.FileName;
        // The answer is not used up: it serves later openings too, until a test sets another or
        // resets it.
        return DialogAnswer;
    };
    Form = MakeTestForm();
}

void TestSvgPage::cleanup()
{
    // The form goes first, as its view may still be showing a file from the folder that the next
    // line deletes.
    Form.reset();
    Dir.reset();
}

// The window with its SVG page in front; the engine's view, created on that first show.
QWidget* TestSvgPage::ShowSvgPage()
{
    // A test may have shown the form already; showing it again changes nothing. QVERIFY cannot be
    // used in a function that returns a value, so failure is reported as null and callers check
    // for it.
    Form->show();
    if (!QTest::qWaitForWindowExposed(Form.get()))
        return nullptr;
    // Tab 1 is the SVG page, tab 0 the PNG page.
    Form->PageControl1->Tabs()->setCurrentIndex(1);
    return Form->WebBrowser1->View();
}

// Clicks `button` and waits for the view to finish the load that it starts.
bool TestSvgPage::WaitForLoad(QPushButton* button)
{
    // The spy is set up before the click so that an early signal is not missed. The signal is
    // named by string because View() gives a plain QWidget. The view must already exist, so
    // ShowSvgPage comes first.
    QSignalSpy finished(Form->WebBrowser1->View(), SIGNAL(loadFinished(bool)));
    QTest::mouseClick(button, Qt::LeftButton);
    // True says only that the load ended, not that it succeeded; callers check the address or the
    // colours afterwards.
    return finished.wait(LoadTimeoutMs);
}

void TestSvgPage::viewFillsLowerGroup()
{
    // The form is never shown in this test, which is why the view can still be missing at its end.
    QCOMPARE(Form->WebBrowser1->parentWidget(), Form->GroupBox5);
    QCOMPARE(Form->WebBrowser1->geometry(), QRect(2, 14, 568, 370));
    // Nothing is loaded at start, not even the engine.
    QVERIFY(!Form->WebBrowser1->View());
}

void TestSvgPage::browseLocalShowsChosenFile()
{
    const QString path = Dir->filePath("picture.svg");
    WriteFile(path, TwoColourSvg);
    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    // An address unlike the chosen file: the checks below show that browsing local neither uses
    // nor overwrites it.
    Form->Edit2->setText(QStringLiteral("http://typed.example/"));
    DialogAnswer = path;
    QVERIFY(WaitForLoad(Form->Button7));

    QCOMPARE(DialogFilters, QStringList{"svg 图像文件|*.svg"});
    QCOMPARE(view->property("url").toUrl(), QUrl::fromLocalFile(path));
    // The load may finish before the picture is painted, so the first colour is polled. Once the
    // left half is red, the right half can be checked at once.
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::red), 5000);
    QVERIFY(IsNear(ViewColourAt(view, QPoint(300, 150)), Qt::blue));
    QCOMPARE(Form->Edit2->text(), QStringLiteral("http://typed.example/"));
    QCOMPARE(Form->StatusBar1->Text(), QString());
    QVERIFY(BoxTexts.isEmpty());
}

void TestSvgPage::browseLocalCancelled()
{
    const QString path = Dir->filePath("picture.svg");
    WriteFile(path, TwoColourSvg);
    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    // A first, real choice gives the cancelled one something to leave untouched.
    DialogAnswer = path;
    QVERIFY(WaitForLoad(Form->Button7));

    DialogAnswer.reset();
    // Created after the first load, so that it counts only what the cancelled click starts.
    QSignalSpy started(view, SIGNAL(loadStarted()));
    QTest::mouseClick(Form->Button7, Qt::LeftButton);
    // A load would be announced later, from the event loop; without this pause the zero count
    // would prove little.
    QTest::qWait(300);
    // Two openings show that the second click did reach the dialog, and that nothing happened
    // because it was cancelled.
    QCOMPARE(DialogFilters.size(), 2);
    QCOMPARE(started.count(), 0);
    QCOMPARE(view->property("url").toUrl(), QUrl::fromLocalFile(path));
    QCOMPARE(Form->Edit2->text(), QStringLiteral("http://"));
    QCOMPARE(Form->StatusBar1->Text(), QString());
    QVERIFY(BoxTexts.isEmpty());
}

void TestSvgPage::browseNetworkWithInitialText()
{
    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    QCOMPARE(Form->Edit2->text(), QStringLiteral("http://"));
    QSignalSpy started(view, SIGNAL(loadStarted()));
    QTest::mouseClick(Form->Button8, Qt::LeftButton);
    // The failure box, with the full stop that the box adds.
    QCOMPARE(BoxTexts, QStringList{"net::ERR_INVALID_URL."});
    QTest::qWait(300);
    QCOMPARE(started.count(), 0);
    QCOMPARE(Form->Edit2->text(), QStringLiteral("http://"));
}

void TestSvgPage::browseNetworkWithEmptyField()
{
    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    Form->Edit2->clear();
    QVERIFY(WaitForLoad(Form->Button8));
    QCOMPARE(view->property("url").toUrl(), QUrl("about:blank"));
    QVERIFY(BoxTexts.isEmpty());
}

// A data address of a picture is easily longer than a line edit's usual 32767 characters; cut,
// it would show nothing.
void TestSvgPage::browseNetworkWithLongPastedAddress()
{
    // The filler sits in an XML comment, so the picture looks the same. Base64 turns 3 bytes into
    // 4 characters: the 60000 filler bytes alone become about 80000, well past 32767.
    const QByteArray document = QByteArray(TwoColourSvg).replace("</svg>", "<!--" + QByteArray(60000, 'x') + "--></svg>");
    const QString address = "data:image/svg+xml;base64," + QString::fromLatin1(document.toBase64());
    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    QApplication::clipboard()->setText(address);
    Form->Edit2->selectAll();
    // Pasting goes through the line edit's length limit, as a user's paste does; the size check
    // then tells a cut address from a failed load.
    Form->Edit2->paste();
    QCOMPARE(Form->Edit2->text().size(), address.size());
    QVERIFY(WaitForLoad(Form->Button8));
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::red), 5000);
    QVERIFY(IsNear(ViewColourAt(view, QPoint(300, 150)), Qt::blue));
    QVERIFY(BoxTexts.isEmpty());
}

void TestSvgPage::browseNetworkAfterBrowseLocal()
{
    TDocumentServer server(TwoColourSvg, "image/svg+xml");
    QVERIFY(server.isListening());
    const QString path = Dir->filePath("other.svg");
    // This file draws nothing, so red seen later can come only from the served document.
    WriteFile(path, "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300'/>");
    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    // The leading blanks must stay in the field yet not reach the request.
    const QString typed = "  " + server.Address("typed.svg");
    Form->Edit2->setText(typed);
    DialogAnswer = path;
    QVERIFY(WaitForLoad(Form->Button7));
    QCOMPARE(Form->Edit2->text(), typed);

    // Requests is shared by all servers; cleared here, it starts with the request that the next
    // click causes.
    TDocumentServer::Requests.clear();
    QVERIFY(WaitForLoad(Form->Button8));
    QVERIFY(TDocumentServer::Requests.startsWith("GET /typed.svg HTTP/1.1"));
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::red), 5000);
    QCOMPARE(Form->Edit2->text(), typed);
    QVERIFY(BoxTexts.isEmpty());
}

void TestSvgPage::enterInAddressFieldDoesNotNavigate()
{
    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    TDocumentServer server(TwoColourSvg, "image/svg+xml");
    // A working address, so that a load would start if Enter were connected to one.
    Form->Edit2->setText(server.Address("a.svg"));
    QSignalSpy started(view, SIGNAL(loadStarted()));
    Form->Edit2->setFocus();
    // Return and the keypad's Enter are separate keys, and a line edit reacts to both.
    QTest::keyClick(Form->Edit2, Qt::Key_Return);
    QTest::keyClick(Form->Edit2, Qt::Key_Enter);
    QTest::qWait(300);
    QCOMPARE(started.count(), 0);
    QVERIFY(BoxTexts.isEmpty());
}

void TestSvgPage::dialogNameCarriesBetweenPages()
{
    const QString png = Dir->filePath("photo.png");
    QImage(4, 3, QImage::Format_RGB32).save(png, "PNG");
    const QString svg = Dir->filePath("drawing.svg");
    WriteFile(svg, TwoColourSvg);
    QVERIFY(ShowSvgPage());

    QTabBar* pages = Form->PageControl1->Tabs();
    pages->setCurrentIndex(0);
    DialogAnswer = png;
    QTest::mouseClick(Form->Button3, Qt::LeftButton);
    pages->setCurrentIndex(1);
    DialogAnswer = svg;
    QVERIFY(WaitForLoad(Form->Button7));
    pages->setCurrentIndex(0);
    // The third opening is only there to record the proposed name, so it is cancelled.
    DialogAnswer.reset();
    QTest::mouseClick(Form->Button3, Qt::LeftButton);

    QCOMPARE(DialogFilters, (QStringList{"png 图像文件|*.png", "svg 图像文件|*.svg", "png 图像文件|*.png"}));
    // Each opening proposes the last file chosen on either page: nothing at first, then the PNG on
    // the SVG page, then the SVG back on the PNG page.
    QCOMPARE(DialogNames, (QStringList{"", png, svg}));
    QVERIFY(BoxTexts.isEmpty());
}

// The engine needs an OpenGL-capable window; the top-level's native window must not be
// replaced for it when the view first appears, nor when it first draws a document.
void TestSvgPage::nativeWindowKeptOnFirstShow()
{
    const QString path = Dir->filePath("picture.svg");
    WriteFile(path, TwoColourSvg);
    int winIdChanges = 0;
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    // The baseline is taken once the window is on screen, since creating its first native window
    // changes the id as well.
    const WId before = Form->winId();
    QWindow* handle = Form->windowHandle();
    TEventCounter counter(QEvent::WinIdChange, &winIdChanges);
    // Installed before the SVG page comes to the front, the moment at which the view is created.
    Form->installEventFilter(&counter);

    QWidget* view = ShowSvgPage();
    QVERIFY(view);
    DialogAnswer = path;
    QVERIFY(WaitForLoad(Form->Button7));
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 100)), Qt::red), LoadTimeoutMs);

    QCOMPARE(Form->winId(), before);
    QCOMPARE(Form->windowHandle(), handle);
    // The count also catches a window that was replaced and ended up with the same id.
    QCOMPARE(winIdChanges, 0);
    // What the X server shows in that window, not only what the widgets painted.
    const QPoint inView = view->mapTo(Form.get(), QPoint(100, 100));
    const QPoint onButton = Form->Button1->mapTo(Form.get(), Form->Button1->rect().center());
    // Grabbing by the id noted at the start reads the original window, even if the form had since
    // moved to another.
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(Form->screen()->grabWindow(before).toImage().pixelColor(inView), Qt::red), LoadTimeoutMs);
    // A point outside the view: the ordinary widgets must still reach the screen next to the
    // engine's drawing.
    QCOMPARE(Form->screen()->grabWindow(before).toImage().pixelColor(onButton),
             Form->grab().toImage().pixelColor(onButton));
}

// Creates the QApplication that widgets need, then runs the slots. The moc include is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestSvgPage)
#include "tst_SvgPage.moc"
