// Files dropped onto the SVG page of the real window: one SVG file is shown as browse local
// shows it, wherever on the page it is let go, the web view included; everything else is refused.
#include "DragEvents.h"
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "PageControl.h"
#include "StatusBar.h"
#include "FormFixture.h"
#include "WebBrowser.h"
#include "WebTestSupport.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Two data-driven tests over a fresh window and folder: init builds both before each row and
// cleanup takes them down after it. A test first loads a known document through ShowSvgPageWith,
// then lets go of a drag over the widget that Target finds by name, and watches the load signals,
// the address and the pixels of the same view.
class TestDragDropSvg : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void oneSvgIsShown_data();
    void oneSvgIsShown();
    void otherDragsAreRefused_data();
    void otherDragsAreRefused();

private:
    // The window with its SVG page in front, showing a first document.
    QWidget* ShowSvgPageWith(const QString& path);
    QWidget* Target(const QString& name) const;

    // Held by pointer so that each row gets a new folder; destroying a QTemporaryDir deletes its
    // folder with the files in it.
    std::unique_ptr<QTemporaryDir> Dir;
    TTestForm Form;
    QStringList BoxTexts;
};

void TestDragDropSvg::init()
{
    Dir = std::make_unique<QTemporaryDir>();
    QVERIFY(Dir->isValid());
    BoxTexts.clear();
    // The text of a box is recorded here instead of being left on screen; both tests end by
    // requiring that the list is still empty.
    MessageBoxes::TestShow = [this](QMessageBox& box) { BoxTexts << box.text(); };
    // The answer is an empty optional, so no test here gets a file name out of the open dialog.
    TOpenDialog::TestAnswer = [](const TOpenDialog&) { return std::optional<QString>(); };
    Form = MakeTestForm();
}

void TestDragDropSvg::cleanup()
{
    // The window goes first, while the files it shows still exist, and the folder after it.
    Form.reset();
    Dir.reset();
}

// Returns the view once a load has ended, or nullptr when the window is not exposed, there is no
// view or the wait runs out. Callers must check the result before they use it.
QWidget* TestDragDropSvg::ShowSvgPageWith(const QString& path)
{
    Form->show();
    if (!QTest::qWaitForWindowExposed(Form.get()))
        return nullptr;
    Form->PageControl1->Tabs()->setCurrentIndex(1);
    QWidget* view = Form->WebBrowser1->View();
    if (!view)
        return nullptr;
    // The spy is set before Navigate, so that a load that ends quickly is not missed.
    QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
    Form->WebBrowser1->Navigate(path);
    // The wait ends on the signal itself, whatever its bool says; the callers check what was
    // loaded.
    return finished.wait(LoadTimeoutMs) ? view : nullptr;
}

QWidget* TestDragDropSvg::Target(const QString& name) const
{
    // A focus proxy, where the view has one, is the widget inside it that takes the input, so the
    // drag is aimed there; otherwise at the view itself.
    if (name == QLatin1String("view"))
        return Form->WebBrowser1->View()->focusProxy() ? Form->WebBrowser1->View()->focusProxy()
                                                       : Form->WebBrowser1->View();
    if (name == QLatin1String("Edit2"))
        return Form->Edit2;
    if (name == QLatin1String("GroupBox4"))
        return Form->GroupBox4;
    // Every name not matched above means the page itself, so a misspelt name in a data row would
    // test the page.
    return Form->TabSheet3;
}

void TestDragDropSvg::oneSvgIsShown_data()
{
    QTest::addColumn<QString>("over");
    QTest::addColumn<QString>("name");

    QTest::newRow("onto the web view") << "view" << "picture.svg";
    QTest::newRow("onto the address field") << "Edit2" << "picture.svg";
    QTest::newRow("onto the address group") << "GroupBox4" << "picture.svg";
    QTest::newRow("upper-case extension, spaces") << "view" << "我的 图.SVG";
}

void TestDragDropSvg::oneSvgIsShown()
{
    QFETCH(QString, over);
    QFETCH(QString, name);
    // The first picture is green all over, so the red and blue looked for later can only come from
    // the dropped file.
    const QString first = Dir->filePath("first.svg");
    WriteFile(first, "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300'>"
                     "<rect width='400' height='300' fill='#00ff00'/></svg>");
    QWidget* view = ShowSvgPageWith(first);
    QVERIFY(view);
    const QString path = Dir->filePath(name);
    WriteFile(path, TwoColourSvg);

    // A new spy, made after the first load has ended, so that only the load caused by the drop can
    // satisfy the wait below.
    QSignalSpy finished(view, SIGNAL(loadFinished(bool)));
    const DragOutcome outcome = DragAndDrop(Target(over), FileDrag({path}));
    QVERIFY(outcome.EnterAccepted);
    QVERIFY(outcome.DropAccepted);
    QCOMPARE(outcome.DropAction, Qt::CopyAction);
    QVERIFY(finished.wait(LoadTimeoutMs));

    QCOMPARE(view->property("url").toUrl(), QUrl::fromLocalFile(path));
    // Painting may come after loadFinished, so the first colour is polled for up to five seconds.
    // Once it is there the picture is drawn, and the second point is read without waiting.
    QTRY_VERIFY_WITH_TIMEOUT(IsNear(ViewColourAt(view, QPoint(100, 150)), Qt::red), 5000);
    QVERIFY(IsNear(ViewColourAt(view, QPoint(300, 150)), Qt::blue));
    // The address field, the status bar and the open dialog's file name keep their starting
    // values: a drop leaves no trace in them.
    QCOMPARE(Form->Edit2->text(), QStringLiteral("http://"));
    QCOMPARE(Form->StatusBar1->Text(), QString());
    QCOMPARE(Form->OpenDialog1->FileName, QString());
    QVERIFY(BoxTexts.isEmpty());
}

void TestDragDropSvg::otherDragsAreRefused_data()
{
    QTest::addColumn<QString>("over");
    QTest::addColumn<QString>("kind");

    QTest::newRow("two SVG files onto the view") << "view" << "two";
    QTest::newRow("two SVG files onto the page") << "TabSheet3" << "two";
    QTest::newRow("a PNG file onto the view") << "view" << "png";
    QTest::newRow("a PNG file onto the address field") << "Edit2" << "png";
    QTest::newRow("a web address onto the view") << "view" << "web";
}

void TestDragDropSvg::otherDragsAreRefused()
{
    QFETCH(QString, over);
    QFETCH(QString, kind);
    const QString first = Dir->filePath("first.svg");
    WriteFile(first, TwoColourSvg);
    QWidget* view = ShowSvgPageWith(first);
    QVERIFY(view);

    std::unique_ptr<QMimeData> data;
    if (kind == QLatin1String("two")) {
        WriteFile(Dir->filePath("a.svg"), TwoColourSvg);
        WriteFile(Dir->filePath("b.svg"), TwoColourSvg);
        data.reset(FileDrag({Dir->filePath("a.svg"), Dir->filePath("b.svg")}));
    } else if (kind == QLatin1String("png")) {
        // The content is no PNG data at all; the drag must be refused before a drop, so the bytes
        // do not matter.
        WriteFile(Dir->filePath("a.png"), "not looked at");
        data.reset(FileDrag({Dir->filePath("a.png")}));
    } else {
        data = std::make_unique<QMimeData>();
        data->setUrls({QUrl(QStringLiteral("http://127.0.0.1:9/picture.svg"))});
    }

    // Set after the first document has loaded, so its own loadStarted is not counted.
    QSignalSpy started(view, SIGNAL(loadStarted()));
    QVERIFY(!DragAndDrop(Target(over), data.get()).EnterAccepted);
    // A load would start a little later, from the event loop, so the loop runs for 300 ms before
    // the count is taken as final.
    QTest::qWait(300);
    QCOMPARE(started.count(), 0);
    QCOMPARE(view->property("url").toUrl(), QUrl::fromLocalFile(first));
    QCOMPARE(Form->Edit2->text(), QStringLiteral("http://"));
    QVERIFY(BoxTexts.isEmpty());
}

QTEST_MAIN(TestDragDropSvg)
#include "tst_DragDropSvg.moc"
