// Files dropped onto the PNG page of the real window: one PNG opens as browse opens it,
// everything else is refused and changes nothing.
#include "DragEvents.h"
#include "Image.h"
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "PageControl.h"
#include "PngImage.h"
#include "ScrollBox.h"
#include "StatusBar.h"
#include "FormFixture.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// A copy of what one message box showed, taken as values because the box itself may be gone when
// the test looks. The defaulted comparison covers all four fields, so two equal entries also had
// the same owner window, compared by address.
struct ShownBox {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon;
    const QWidget* Owner;
    bool operator==(const ShownBox&) const = default;
};

// Hands the path back so that a call can stand where a file name is needed. A fixture that cannot
// be written ends the whole run through qFatal, since no later check would mean anything. PNG is
// lossless, so tests can compare single pixels with the fill colour exactly.
QString SavePng(const QString& path, int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    if (!image.save(path, "PNG"))
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

// Comparing the written count with the size also holds for empty bytes: 0 equals 0, and opening
// has already created the empty file.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the fixture %s", qPrintable(path));
}

} // namespace

// Qt Test runs init and cleanup around every data row, so each row gets its own folder and form.
// The two hooks set in init connect the program to this object: boxes land in Boxes, and the open
// dialog answers with DialogAnswer.
class TestDragDrop : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void onePngOpensAsBrowseDoes_data();
    void onePngOpensAsBrowseDoes();
    void dropIsAlwaysACopy();
    void brokenPngGivesBrowsesMessage_data();
    void brokenPngGivesBrowsesMessage();
    void refusedDragsChangeNothing_data();
    void refusedDragsChangeNothing();
    void pngOnTheOtherPagesIsRefused();

private:
    // Usable only between init and cleanup, while Folder exists.
    QString Path(const QString& name) const { return Folder->filePath(name); }
    // A first picture in place, so that a refused drop has something to leave alone.
    void BrowseFirstPicture();

    std::unique_ptr<QTemporaryDir> Folder;
    TTestForm Form;
    QList<ShownBox> Boxes;
    // Read when the dialog asks, not when the hook is set, so a test assigns it just before
    // clicking the browse button.
    std::optional<QString> DialogAnswer;
    QString FirstPng;
};

void TestDragDrop::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    Boxes.clear();
    // Records the box and returns, so no test waits for someone to press a button.
    MessageBoxes::TestShow = [this](QMessageBox& box) {
        Boxes << ShownBox{box.windowTitle(), box.text(), box.icon(), box.parentWidget()};
    };
    TOpenDialog::TestAnswer = [this](const TOpenDialog&) { return DialogAnswer; };
    Form = MakeTestForm();
    Form->show();
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
}

void TestDragDrop::cleanup()
{
    // The form goes first, while the files it was working with still exist; resetting the folder
    // then deletes them from disk.
    Form.reset();
    Folder.reset();
}

// Goes through the real browse button, with the dialog answered by the hook. Its size, 40 by 30,
// and its colour are what the refusal tests later expect to find untouched. It may be called twice
// in a test: the same file is written again and reopened.
void TestDragDrop::BrowseFirstPicture()
{
    FirstPng = SavePng(Path("first.png"), 40, 30, qRgb(200, 10, 10));
    DialogAnswer = FirstPng;
    Form->Button3->click();
    QCOMPARE(PngImage->Width(), 40u);
    QCOMPARE(Form->Image1->size(), QSize(40, 30));
}

// Wherever on the page the file is let go: the path field and the preview hand it to the page.
void TestDragDrop::onePngOpensAsBrowseDoes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("over");

    QTest::newRow("onto the preview") << "photo.png" << "Image1";
    QTest::newRow("onto the scroll box") << "photo.png" << "ScrollBox1";
    QTest::newRow("onto the path field") << "photo.png" << "Edit1";
    QTest::newRow("onto the page") << "photo.png" << "TabSheet1";
    QTest::newRow("upper-case extension") << "PHOTO.PNG" << "Image1";
    QTest::newRow("mixed case, spaces, Chinese") << "我的 图片.Png" << "Image1";
}

void TestDragDrop::onePngOpensAsBrowseDoes()
{
    QFETCH(QString, name);
    QFETCH(QString, over);
    BrowseFirstPicture();
    // Planted so that a drop which cleared or rewrote the status text would show.
    Form->StatusBar1->SetText(QStringLiteral("转换完成...earlier"));
    const QString png = SavePng(Path(name), 300, 200, qRgb(10, 120, 200));
    Form->Image1->move(-20, -7); // as a drag of the preview may have left it

    const QMap<QString, QWidget*> targets = {{"Image1", Form->Image1},
                                             {"ScrollBox1", Form->ScrollBox1},
                                             {"Edit1", Form->Edit1},
                                             {"TabSheet1", Form->TabSheet1}};
    QWidget* target = targets.value(over);
    // An unknown name in the data table gives a null pointer from the map and stops here, before
    // the drag uses it.
    QVERIFY(target);

    const DragOutcome outcome = DragAndDrop(target, FileDrag({png}));
    QVERIFY(outcome.EnterAccepted);
    QVERIFY(outcome.MoveAccepted);
    QVERIFY(outcome.DropAccepted);
    // Retried while events run, so the opening may happen after the drop event has returned. The
    // checks below rely on this wait.
    QTRY_COMPARE(Form->Edit1->text(), png);

    QCOMPARE(PngImage->Width(), 300u);
    QCOMPARE(PngImage->Height(), 200u);
    QCOMPARE(Form->Image1->size(), QSize(300, 200));
    // As browse does: a new picture at its home place, this one fitting the box.
    QCOMPARE(Form->Image1->pos(), QPoint(5, 5));
    QCOMPARE(Form->Image1->Picture().pixel(150, 100), qRgb(10, 120, 200));
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("转换完成...earlier"));
    QCOMPARE(Boxes.size(), 0);
    // The dialog is not involved: it still offers the name it last returned.
    QCOMPARE(Form->OpenDialog1->FileName, FirstPng);
}

// A source asked to move the file would delete the user's PNG once the drop is done.
void TestDragDrop::dropIsAlwaysACopy()
{
    const QString png = SavePng(Path("keep.png"), 8, 8, qRgb(1, 2, 3));
    const DragOutcome moved = DragAndDrop(Form->Image1, FileDrag({png}), Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier);
    QVERIFY(moved.DropAccepted);
    // With copy and move both offered, Shift makes Qt propose a move, so a copy here means the
    // receiver set the action itself.
    QCOMPARE(moved.DropAction, Qt::CopyAction);
    QTRY_COMPARE(Form->Edit1->text(), png);

    const DragOutcome moveOnly = DragAndDrop(Form->Image1, FileDrag({Path("other.png")}), Qt::MoveAction);
    QVERIFY(!moveOnly.EnterAccepted);
    QVERIFY(QFile::exists(png));
}

// The same file through browse and through a drop: the same failure box, the same state.
void TestDragDrop::brokenPngGivesBrowsesMessage_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("not a PNG") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("cut off inside the image data") << "truncated";
}

void TestDragDrop::brokenPngGivesBrowsesMessage()
{
    QFETCH(QString, kind);
    const QString broken = Path("broken.png");
    if (kind == QLatin1String("text")) {
        WriteAll(broken, "this is text, not a picture\n");
    } else if (kind == QLatin1String("empty")) {
        WriteAll(broken, QByteArray());
    } else {
        QFile whole(SavePng(Path("whole.png"), 64, 48, qRgb(5, 6, 7)));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        // indexOf gives the place of the I, so 10 more bytes keep the four letters of the chunk
        // name and six bytes of its data. Found at offset 41, for example, the file would end
        // after 51 bytes, with its header whole.
        WriteAll(broken, bytes.left(bytes.indexOf("IDAT") + 10));
    }

    BrowseFirstPicture();
    DialogAnswer = broken;
    Form->Button3->click();
    QCOMPARE(Boxes.size(), 1);
    // Taken out of the list, so that the count of 1 after the drop can only be the drop's own box.
    const ShownBox browsed = Boxes.takeFirst();
    QCOMPARE(browsed.Caption, QStringLiteral("Quorvia"));
    QCOMPARE(browsed.Icon, QMessageBox::Critical);
    QVERIFY(!browsed.Text.isEmpty());
    QCOMPARE(browsed.Owner, Form.get());
    // The state after the failed browse is measured, not assumed, and serves as the expected value
    // for the drop.
    const QSize browsedPreview = Form->Image1->size();
    const QSize browsedImage(int(PngImage->Width()), int(PngImage->Height()));

    // Back to the good picture, so that the drop starts from the same state as the browse did.
    BrowseFirstPicture();
    Form->StatusBar1->SetText(QStringLiteral("正在转换,请稍候..."));
    // Dragged from another program, whose window stays the active one: the box is the window's
    // all the same.
    QWidget source;
    source.show();
    source.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&source));
    const DragOutcome outcome = DragAndDrop(Form->Image1, FileDrag({broken}));
    QVERIFY(outcome.DropAccepted);
    QTRY_COMPARE(Boxes.size(), 1);
    QCOMPARE(Boxes[0], browsed);
    QCOMPARE(Form->Edit1->text(), broken);
    QCOMPARE(Form->Image1->size(), browsedPreview);
    QCOMPARE(QSize(int(PngImage->Width()), int(PngImage->Height())), browsedImage);
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("正在转换,请稍候..."));
}

// Each kind selects a branch in the test. The last branch there takes whatever is left, so a new
// kind needs a branch of its own.
void TestDragDrop::refusedDragsChangeNothing_data()
{
    QTest::addColumn<QString>("kind");

    QTest::newRow("two PNG files") << "two";
    QTest::newRow("a text file") << "text";
    QTest::newRow("an SVG file") << "svg";
    QTest::newRow("a name ending in png without the dot") << "nodot";
    QTest::newRow("a folder named like a PNG") << "folder";
    QTest::newRow("a web address of a PNG") << "web";
    QTest::newRow("plain text naming a PNG") << "plain";
}

void TestDragDrop::refusedDragsChangeNothing()
{
    QFETCH(QString, kind);
    BrowseFirstPicture();
    const QString a = SavePng(Path("a.png"), 10, 10, qRgb(0, 255, 0));
    const QString b = SavePng(Path("b.png"), 12, 12, qRgb(0, 0, 255));

    // DragAndDrop gives the data to the application, which keeps it alive for the second drop
    // below and still owns it if a check returns early.
    QMimeData* data = nullptr;
    if (kind == QLatin1String("two")) {
        data = FileDrag({a, b});
    } else if (kind == QLatin1String("text")) {
        WriteAll(Path("notes.txt"), "text");
        data = FileDrag({Path("notes.txt")});
    } else if (kind == QLatin1String("svg")) {
        WriteAll(Path("picture.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        data = FileDrag({Path("picture.svg")});
    } else if (kind == QLatin1String("nodot")) {
        // The content is a real PNG; only the missing dot in the name sets it apart.
        QVERIFY(QFile::copy(a, Path("apng")));
        data = FileDrag({Path("apng")});
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(Folder->path()).mkdir(QStringLiteral("folder.png")));
        data = FileDrag({Path("folder.png")});
    } else if (kind == QLatin1String("web")) {
        data = new QMimeData;
        data->setUrls({QUrl(QStringLiteral("http://127.0.0.1/a.png"))});
    } else {
        data = new QMimeData;
        // The path of an existing PNG, but as text alone, without any file address.
        data->setText(a);
    }

    const DragOutcome outcome = DragAndDrop(Form->Image1, data);
    QVERIFY(!outcome.EnterAccepted);
    // Even a drop that arrives regardless is refused.
    QDropEvent drop(QPointF(Form->TabSheet1->rect().center()), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(Form->TabSheet1, &drop);
    QVERIFY(!drop.isAccepted());
    // Lets an opening that was put off until after the drop run now, so that the checks below
    // would catch it.
    QCoreApplication::processEvents();

    QCOMPARE(Form->Edit1->text(), FirstPng);
    QCOMPARE(PngImage->Width(), 40u);
    QCOMPARE(Form->Image1->size(), QSize(40, 30));
    QCOMPARE(Form->Image1->Picture().pixel(0, 0), qRgb(200, 10, 10));
    QCOMPARE(Form->StatusBar1->Text(), QString());
    QCOMPARE(Boxes.size(), 0);
    // Deleting the data also takes it off the application's list of children, so it is not deleted
    // twice.
    delete data;
}

void TestDragDrop::pngOnTheOtherPagesIsRefused()
{
    BrowseFirstPicture();
    const QString png = SavePng(Path("a.png"), 10, 10, qRgb(0, 255, 0));
    for (QWidget* page : {Form->TabSheet3, Form->TabSheet2}) {
        // The tab order differs from the numbers in the names: TabSheet3 is at index 1 and
        // TabSheet2 at index 2. The next check confirms the mapping.
        Form->PageControl1->Tabs()->setCurrentIndex(page == Form->TabSheet3 ? 1 : 2);
        QCOMPARE(Form->PageControl1->ActivePage(), page);
        std::unique_ptr<QMimeData> data(FileDrag({png}));
        QVERIFY(!DragAndDrop(page, data.get()).EnterAccepted);
    }
    QCoreApplication::processEvents();
    QCOMPARE(Form->Edit1->text(), FirstPng);
    QCOMPARE(PngImage->Width(), 40u);
}

// The class is declared in this source file, so the code moc generates for it has to be included
// after the declaration.
QTEST_MAIN(TestDragDrop)
#include "tst_DragDrop.moc"
