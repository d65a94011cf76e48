// The window's commands end to end on real files: browse, convert, the maker's pages, the
// failure guard. The file dialog, the desktop opener and the message boxes answer through
// their test seams, so nothing blocks.
#include "Failure.h"
#include "Image.h"
#include "MessageBoxes.h"
#include "OpenDialog.h"
#include "PngImage.h"
#include "ReferenceDocument.h"
#include "ScrollBox.h"
#include "Shell.h"
#include "StatusBar.h"
#include "SvgDocument.h"
#include "SystemError.h"
#include "FormFixture.h"

#include <QBuffer>
#include <QDir>
#include <QApplication>
#include <QTimer>
#include <QFileDialog>
#include <QFile>
#include <QLineEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <new>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A copy of what a message box held when the TestShow hook saw it, so that a test can check it
// after the command has returned.
struct ShownBox {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon;
    QStringList Buttons;
    QString Cause; // the informative text
    // Stays AutoText when the box has no informative label to ask.
    Qt::TextFormat CauseFormat = Qt::AutoText;
};

// What one run of the file dialog offered before it was answered. The hook records the filter as
// the form wrote it, "label|*.png"; the real dialog gives it back in Qt's form, "label (*.png)".
struct DialogRun {
    QString Filter;
    QString InitialName;
};

// The status text a conversion shows from before it reads the input until it succeeds. A test that
// finds it afterwards knows that the conversion started and then failed.
const QString Converting = QStringLiteral("正在转换,请稍候...");

// A file that cannot be opened gives the same empty result as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check here returns from this helper only; the test is marked as failed but continues.
void WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Returns the path it was given, so that a call can stand inside Browse() or ReadAll(). A fixture
// that cannot be written ends the whole run, since the checks after it would mean nothing.
QString SavePng(const QString& path, const QImage& image)
{
    if (!image.save(path, "PNG"))
        qFatal("cannot write the fixture %s", qPrintable(path));
    return path;
}

// RGB32 carries no alpha, so a preview of the saved picture can be compared with the fill colour
// exactly.
QImage Opaque(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The PNG with one byte of its IHDR data replaced and the chunk's CRC made to match.
QByteArray WithIhdrByte(QByteArray png, int offset, quint8 value)
{
    // A chunk is length, type, data, CRC, and indexOf finds the type. The data starts 4 bytes
    // later, so offset 2 is byte type + 6, the third byte of the width. Offsets 0 to 3 hold the
    // width, 4 to 7 the height, 8 to 12 the five single-byte fields.
    const qsizetype type = png.indexOf("IHDR");
    png[type + 4 + offset] = char(value);
    // The CRC covers the 4 type bytes and the 13 data bytes, but not the length before them.
    const QByteArray covered = png.mid(type, 4 + 13);
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : covered) {
        crc ^= quint8(byte);
        // One step per bit, lowest first: 0 - (crc & 1) is all ones when the bit shifted out is 1
        // and zero otherwise, so the polynomial is mixed in only for a 1.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    // The stored CRC begins after type and data, at 4 + 13 = 17, with its highest byte first: the
    // shifts are 24, 16, 8 and 0.
    for (int i = 0; i < 4; ++i)
        png[type + 17 + i] = char(crc >> (24 - 8 * i));
    return png;
}

// The PNG with some bits flipped in a chunk's data, so that chunk fails its CRC.
QByteArray Damaged(QByteArray png, const char* chunk, int offset)
{
    // Skips the 4 type bytes, so offset counts within the chunk's data. The chunk must be present
    // in the file.
    const qsizetype at = png.indexOf(chunk) + 4 + offset;
    // XOR with a value other than zero changes the byte whatever it was, so the stored CRC no
    // longer fits.
    png[at] = char(png[at] ^ 0x55);
    return png;
}

// What the window must write for a file and a declared size.
QByteArray ExpectedDocument(const QString& pngPath, std::uint64_t width, std::uint64_t height)
{
    // Reads the picture at the time of the call, so a test must not change the file between
    // converting it and asking for the expected document.
    QFile png(pngPath);
    if (!png.open(QIODevice::ReadOnly))
        return {};
    return ReferenceDocument(SvgTemplateText, width, height, png.readAll());
}

} // namespace

// Drives the form as a user does, by clicking its buttons, and then looks at what is left: files
// in the folder, the form's fields, PngImage, and the lists filled by the hooks. init() gives each
// test an empty folder, empty lists, fresh hooks and a new form. Browse() and Convert() are the
// two usual steps; BrowseWithRealDialog() replaces the dialog hook with the real dialog for the
// rest of a test.
class TestCommands : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void browseShowsThePicture();
    void browseCancelledChangesNothing();
    void dialogOffersTheLastNameOnEitherPage();
    void previewBlendsAlphaOverTheBackground();
    void browseFailure_data();
    void browseFailure();
    void realDialogOpensWithTheLastName();
    void chineseNameThroughBrowseAndConvert();
    void convertWritesOpensAndReports();
    void convertEmptyField();
    void convertUnreadableInput_data();
    void convertUnreadableInput();
    void convertUnwritableOutput();
    void convertOntoAFullDisk();
    void convertTakesTheSizeOfTheWrappedBytes_data();
    void convertTakesTheSizeOfTheWrappedBytes();
    void convertRefusesTypedNonPng_data();
    void convertRefusesTypedNonPng();
    void convertTwiceReplaces();
    void convertRelativePath();
    void makerPages_data();
    void makerPages();
    void guardShowsFailures_data();
    void guardShowsFailures();
    void exitCloses();

private:
    DialogRun BrowseWithRealDialog(QPushButton* button, const QString& choice);
    void Browse(const QString& path);
    void Convert();
    QString Path(const QString& name) const;

    // Owns the files a test makes; resetting it deletes the directory with its contents.
    std::unique_ptr<QTemporaryDir> Folder;
    TTestForm Form;
    QList<ShownBox> Boxes;
    QList<QUrl> Opened;
    QList<DialogRun> DialogRuns;
    // The hook's next answer: a path is a choice, no value is a cancel. init() does not clear it,
    // so a test sets it before a click that reaches the hook.
    std::optional<QString> DialogAnswer;
};

void TestCommands::init()
{
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    // One TestCommands object serves all the tests, so the lists would otherwise still hold the
    // entries of the test before.
    Boxes.clear();
    Opened.clear();
    DialogRuns.clear();
    MessageBoxes::TestShow = [this](QMessageBox& box) {
        QStringList buttons;
        for (const QAbstractButton* button : box.buttons())
            buttons << button->text();
        // QMessageBox keeps its informative text in a child label that can be found only by this
        // object name. The label is made when such a text is set, so it may be missing.
        const auto* causeLabel = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        Boxes << ShownBox{box.windowTitle(), box.text(), box.icon(), buttons, box.informativeText(),
                          causeLabel ? causeLabel->textFormat() : Qt::AutoText};
    };
    Shell::TestOpen = [this](const QUrl& url) { Opened << url; };
    // Installed anew for each test, because BrowseWithRealDialog() takes it away.
    TOpenDialog::TestAnswer = [this](const TOpenDialog& dialog) {
        // Recorded before the answer is returned, so FileName is still the name the dialog offers
        // and not the one chosen.
        DialogRuns << DialogRun{dialog.Filter, dialog.FileName};
        return DialogAnswer;
    };
    // Made after the hooks are in place, so a box shown while the form is built would be recorded
    // and not block the run.
    Form = MakeTestForm();
}

void TestCommands::cleanup()
{
    // The form goes first, while the folder with the files it worked on still exists.
    Form.reset();
    Folder.reset();
}

QString TestCommands::Path(const QString& name) const
{
    return Folder->filePath(name);
}

void TestCommands::Browse(const QString& path)
{
    // Set before the click, since the hook is asked while click() is still running.
    DialogAnswer = path;
    Form->Button3->click();
}

void TestCommands::Convert()
{
    // click() runs the connected handler before it returns, so a test can check the results on the
    // next line.
    Form->Button4->click();
}

void TestCommands::browseShowsThePicture()
{
    const QString png = SavePng(Path("wide.png"), Opaque(300, 200, qRgb(10, 120, 200)));
    Form->Image1->move(-20, -7);   // as a drag may have left it
    Browse(png);
    // A new picture sits at its home place; this one fits, so the positions are 0.

    QCOMPARE(Boxes.size(), 0);
    QCOMPARE(DialogRuns.size(), 1);
    QCOMPARE(DialogRuns[0].Filter, QStringLiteral("png 图像文件|*.png"));
    QCOMPARE(Form->Edit1->text(), png);
    QCOMPARE(PngImage->Width(), 300u);
    QCOMPARE(PngImage->Height(), 200u);
    QCOMPARE(Form->Image1->size(), QSize(300, 200));
    // The home place is (5, 5), whatever offset the move above left behind.
    QCOMPARE(Form->Image1->pos(), QPoint(5, 5));
    QCOMPARE(Form->Image1->Picture().pixel(150, 100), qRgb(10, 120, 200));
    // Browsing alone writes nothing to the status bar.
    QCOMPARE(Form->StatusBar1->Text(), QString());
}

void TestCommands::browseCancelledChangesNothing()
{
    const QString png = SavePng(Path("first.png"), Opaque(30, 20, qRgb(1, 2, 3)));
    Browse(png);
    // No value makes the hook answer as a cancelled dialog.
    DialogAnswer.reset();
    Form->Button3->click();

    // The dialog did run a second time, so the unchanged values below come from the cancel and not
    // from a click that did nothing.
    QCOMPARE(DialogRuns.size(), 2);
    QCOMPARE(Form->Edit1->text(), png);
    QCOMPARE(PngImage->Width(), 30u);
    QCOMPARE(Form->Image1->size(), QSize(30, 20));
    QCOMPARE(Boxes.size(), 0);
}

void TestCommands::dialogOffersTheLastNameOnEitherPage()
{
    const QString png = SavePng(Path("named.png"), Opaque(4, 4, qRgb(0, 0, 0)));
    Browse(png);
    Browse(png);
    // A new form has no last name to offer; the second run offers what the first one chose.
    QCOMPARE(DialogRuns[0].InitialName, QString());
    QCOMPARE(DialogRuns[1].InitialName, png);
    // A name chosen on the other page is offered next time here too.
    Form->OpenDialog1->FileName = Path("picture.svg");
    Browse(png);
    QCOMPARE(DialogRuns[2].InitialName, Path("picture.svg"));
    // The filter belongs to the button and not to the name: an .svg name is offered under the png
    // filter.
    QCOMPARE(DialogRuns[2].Filter, QStringLiteral("png 图像文件|*.png"));
}

void TestCommands::previewBlendsAlphaOverTheBackground()
{
    QImage image(3, 1, QImage::Format_ARGB32);
    // Three cases in one row: opaque red must stay as it is, fully transparent blue must vanish,
    // and half-transparent black must darken the background.
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 255, 0));
    image.setPixel(2, 0, qRgba(0, 0, 0, 128));
    Browse(SavePng(Path("alpha.png"), image));

    const QWidget* client = Form->ScrollBox1->Client();
    // Taken from the scroll box's own palette, so the test holds under whatever colours are in
    // force.
    const QColor background = client->palette().color(client->backgroundRole());
    const QImage& preview = Form->Image1->Picture();
    QCOMPARE(preview.size(), QSize(3, 1));
    QCOMPARE(QColor(preview.pixel(0, 0)), QColor(255, 0, 0));
    QCOMPARE(QColor(preview.pixel(1, 0)), background);
    const QColor half = preview.pixel(2, 0);
    // Black at alpha 128 leaves 127/255 of the background. For a red of 240 that is about 119.5,
    // against 240 / 2 = 120; the margin of 2 takes up such rounding.
    QVERIFY(qAbs(half.red() - background.red() / 2) <= 2);
    // The blending is already done in the preview, which keeps no transparency of its own.
    QCOMPARE(qAlpha(preview.pixel(2, 0)), 255);
}

// A failed browse: Edit1 names the new file, the old preview stays, PngImage keeps what the
// reader leaves for a later conversion, and the failure box shows the message.
void TestCommands::browseFailure_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");   // empty: only the start is fixed, see below
    // The size PngImage must report after the failure: 300 x 200 is the earlier picture, kept when
    // the file is refused before reading; 0 x 0 follows a bad header; 64 x 48 is the new file's
    // own size, read before its image data failed.
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    const QString crc = QStringLiteral(
        "This \"Portable Network Graphics\" image is not valid because it contains invalid pieces of data (crc error)");
    QTest::newRow("missing") << "missing" << QString() << 300 << 200;
    QTest::newRow("not a PNG") << "text"
                               << QStringLiteral("The file being read is not a valid \"Portable Network Graphics\" image "
                                                 "because it contains an invalid header. This file may be corrupted, "
                                                 "try obtaining it again.")
                               << 0 << 0;
    // The flip turns the width's low byte from 64 (0x40) into 0x40 ^ 0x55 = 0x15, or 21. That is
    // still a possible width, so the checksum alone gives the damage away.
    QTest::newRow("header damaged") << "ihdr" << crc << 0 << 0;
    QTest::newRow("image data damaged") << "idat" << crc << 64 << 48;
    // Never read: the window would stop until a writer closes the FIFO, or read a device for good.
    QTest::newRow("a FIFO whose writer stays silent") << "fifo" << QString() << 300 << 200;
    QTest::newRow("a device") << "device" << QString() << 300 << 200;
}

void TestCommands::browseFailure()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(int, width);
    QFETCH(int, height);

    // Differs in size and colour from the 64 x 48 source below, so a preview or size left over
    // from it can be told apart.
    Browse(SavePng(Path("before.png"), Opaque(300, 200, qRgb(200, 10, 10))));
    const QImage before = Form->Image1->Picture();

    QString bad = Path("bad.png");
    const QByteArray good = ReadAll(SavePng(Path("source.png"), Opaque(64, 48, qRgb(9, 9, 9))));
    // The FIFO's writer is this test; it goes only after a minute, should the browse wait for it.
    int writer = -1;
    // Shared with the detached thread, which sleeps on after this function has returned and could
    // not use a local variable of it.
    const auto writerGone = std::make_shared<std::atomic<bool>>(false);
    if (kind == "missing") {
        bad = Path("no such file.png");
    } else if (kind == "device") {
        // Reading this device never comes to an end.
        bad = QStringLiteral("/dev/zero");
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
        // Linux opens a FIFO for reading and writing at once without waiting for another end. As
        // long as this descriptor is open, a reader finds neither data nor an end of file.
        writer = open(QFile::encodeName(bad).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(writer >= 0);
        // Closing the descriptor gives a waiting reader its end of file, so a browse that blocks
        // ends in a failed check below and not in a run that hangs. The thread is detached so that
        // the test need not wait out the minute.
        std::thread([writer, writerGone] {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            *writerGone = true;
            close(writer);
        }).detach();
    } else if (kind == "text")
        WriteAll(bad, "just some text\n");
    else
        WriteAll(bad, kind == "ihdr" ? Damaged(good, "IHDR", 3) : Damaged(good, "IDAT", 2));

    Browse(bad);
    // Still false means the browse returned on its own, before the writer closed.
    QVERIFY(!*writerGone);
    QCOMPARE(Form->Edit1->text(), bad);
    QCOMPARE(Form->Image1->Picture(), before);
    QCOMPARE(Form->Image1->size(), QSize(300, 200));
    QCOMPARE(int(PngImage->Width()), width);
    QCOMPARE(int(PngImage->Height()), height);
    QCOMPARE(Boxes.size(), 1);
    QCOMPARE(Boxes[0].Caption, QStringLiteral("Quorvia"));
    QCOMPARE(Boxes[0].Icon, QMessageBox::Critical);
    QCOMPARE(Boxes[0].Buttons, QStringList{"OK"});
    // These messages contain the path in the temporary folder, which the data rows cannot know, so
    // they are put together here.
    if (message.isEmpty()) {
        const bool regular = kind != "fifo" && kind != "device";
        message = QStringLiteral("Cannot open file \"%1\". %2.")
                      .arg(bad, regular ? QStringLiteral("No such file or directory") : QStringLiteral("Not a regular file"));
    }
    QCOMPARE(Boxes[0].Text, message);
}

// Clicks `button` and answers the real file dialog it runs, as a user would: chooses `choice`
// (a full path), or cancels for an empty one. Returns the filter and the name it offered.
DialogRun TestCommands::BrowseWithRealDialog(QPushButton* button, const QString& choice)
{
    // Without the hook the form runs its real dialog. The hook stays off until the next init(), so
    // Browse() cannot be used later in the same test.
    TOpenDialog::TestAnswer = nullptr;
    DialogRun offered;
    QTimer answer;
    // click() does not return while the dialog is open. The timer fires inside the dialog's own
    // event loop, which is the only place from which it can be answered.
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // The dialog may not be up yet; the next tick, 20 ms later, looks again.
        if (!dialog || !dialog->isVisible())
            return;
        // Stopped before answering, so that a later tick does not act on a dialog already being
        // closed.
        answer.stop();
        // The object name of the name field in Qt's own file dialog. If the field is not found the
        // dialog is cancelled, as otherwise it would stay open for good.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        offered.Filter = dialog->nameFilters().join(QLatin1Char(';'));
        // Joins the folder shown and the name in the field into one full path, which can be
        // compared with the path chosen earlier.
        offered.InitialName = QDir(dialog->directory()).filePath(name ? name->text() : QString());
        if (choice.isEmpty() || !name) {
            dialog->reject();
        } else {
            name->setText(choice);
            QTest::keyClick(name, Qt::Key_Return);
        }
    });
    answer.start(20);
    button->click();
    return offered;
}

// Not only through the test hook: the dialog itself shows the file last chosen, in its folder.
void TestCommands::realDialogOpensWithTheLastName()
{
    const QString first = SavePng(Path("first.png"), Opaque(30, 20, qRgb(1, 2, 3)));
    BrowseWithRealDialog(Form->Button3, first);
    QCOMPARE(Form->Edit1->text(), first);

    // An empty choice cancels, so this run only shows what is offered and Edit1 keeps the first
    // name.
    const DialogRun again = BrowseWithRealDialog(Form->Button3, QString());
    QCOMPARE(again.Filter, QStringLiteral("png 图像文件 (*.png)"));
    QCOMPARE(again.InitialName, first);
    // The other page's button has its own filter but offers the same last name.
    const DialogRun onSvgPage = BrowseWithRealDialog(Form->Button7, QString());
    QCOMPARE(onSvgPage.Filter, QStringLiteral("svg 图像文件 (*.svg)"));
    QCOMPARE(onSvgPage.InitialName, first);
    QCOMPARE(Form->Edit1->text(), first);
    QVERIFY(Boxes.isEmpty());
}

// A Chinese name in a Chinese folder, chosen in the real dialog, previewed, wrapped beside
// itself, reported and opened.
void TestCommands::chineseNameThroughBrowseAndConvert()
{
    QVERIFY(QDir(Folder->path()).mkdir(QStringLiteral("图片")));
    const QString png = SavePng(Path(QStringLiteral("图片/风景 照片.png")), Opaque(64, 32, qRgb(200, 30, 40)));
    BrowseWithRealDialog(Form->Button3, png);
    QCOMPARE(Form->Edit1->text(), png);
    QCOMPARE(PngImage->Width(), 64u);
    QCOMPARE(Form->Image1->Picture().pixel(10, 10), qRgb(200, 30, 40));

    Convert();
    // The output name is the whole input name with "_.svg" added, so the .png stays: "风景
    // 照片.png_.svg".
    const QString svg = png + "_.svg";
    QCOMPARE(Boxes.size(), 0);
    QVERIFY(QFileInfo::exists(svg));
    QCOMPARE(ReadAll(svg), ExpectedDocument(png, 64, 32));
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("转换完成...") + svg);
    QCOMPARE(Opened, QList<QUrl>{QUrl::fromLocalFile(svg)});
    // Turning the address back into a path must give the same name, with its Chinese characters
    // and its space intact.
    QCOMPARE(Opened[0].toLocalFile(), svg);
}

void TestCommands::convertWritesOpensAndReports()
{
    const QString png = SavePng(Path("wide.png"), Opaque(300, 200, qRgb(10, 120, 200)));
    Browse(png);
    Convert();

    const QString svg = png + "_.svg";
    QCOMPARE(Boxes.size(), 0);
    QCOMPARE(ReadAll(svg), ExpectedDocument(png, 300, 200));
    // Looks for the size as plain text too, independently of the reference document used above.
    QVERIFY(ReadAll(svg).contains("width=\"300px\" height=\"200px\""));
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("转换完成...") + svg);
    QCOMPARE(Opened, QList<QUrl>{QUrl::fromLocalFile(svg)});

    // Browsing afterwards leaves the conversion's report in place.
    Browse(png);
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("转换完成...") + svg);
}

void TestCommands::convertEmptyField()
{
    // A text set beforehand shows that an empty field is turned down before the status line is
    // touched.
    Form->StatusBar1->SetText("earlier");
    Convert();

    QCOMPARE(Boxes.size(), 1);
    QCOMPARE(Boxes[0].Caption, QStringLiteral("Quorvia"));
    QCOMPARE(Boxes[0].Text, QStringLiteral("空空如也"));
    // This is a plain notice; the failures in the other tests carry the Critical icon.
    QCOMPARE(Boxes[0].Icon, QMessageBox::NoIcon);
    QCOMPARE(Boxes[0].Buttons, QStringList{"OK"});
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("earlier"));
    QVERIFY(Opened.isEmpty());
}

// A field that is not empty but names no file: the conversion fails at the read and the
// status keeps its first text; nothing is written.
void TestCommands::convertUnreadableInput_data()
{
    QTest::addColumn<QString>("field");
    // Spaces do not count as an empty field: they are taken as a file name, untrimmed, and fail at
    // the read.
    QTest::newRow("spaces") << "   ";
    QTest::newRow("missing file") << "missing.png";
}

void TestCommands::convertUnreadableInput()
{
    QFETCH(QString, field);
    const QString previous = QDir::currentPath();
    // The field holds a relative name, so the current folder decides where it is looked for.
    QVERIFY(QDir::setCurrent(Folder->path()));
    Form->Edit1->setText(field);
    Convert();
    // Put back before the checks, because a failing check leaves the function at once and the next
    // test would start in this folder.
    QDir::setCurrent(previous);

    // The message gives the full path, although the field held only the relative name.
    const QString full = Folder->path() + "/" + field;
    QCOMPARE(Boxes.size(), 1);
    QCOMPARE(Boxes[0].Text, QStringLiteral("Cannot open file \"%1\". No such file or directory.").arg(full));
    QCOMPARE(Boxes[0].Icon, QMessageBox::Critical);
    QCOMPARE(Form->StatusBar1->Text(), Converting);
    QVERIFY(!QFile::exists(full + "_.svg"));
    QVERIFY(Opened.isEmpty());
}

void TestCommands::convertUnwritableOutput()
{
    const QString png = SavePng(Path("blocked.png"), Opaque(8, 8, qRgb(0, 0, 0)));
    // A folder where the output should go cannot be replaced by a file, even by root.
    QVERIFY(QDir().mkdir(png + "_.svg"));
    Browse(png);
    Convert();

    QCOMPARE(Boxes.size(), 1);
    // Only the start is compared, as the system's reason follows it. The whole text is printed if
    // the check fails.
    QVERIFY2(Boxes[0].Text.startsWith(QStringLiteral("Cannot create file \"%1_.svg\". ").arg(png)),
             qPrintable(Boxes[0].Text));
    QCOMPARE(Form->StatusBar1->Text(), Converting);
    QVERIFY(QFileInfo(png + "_.svg").isDir());
    QVERIFY(Opened.isEmpty());
}

// The disk fills up while the document is written (here a file size limit, which the system
// reports as such): the earlier document stays whole, and the box says which file and why.
void TestCommands::convertOntoAFullDisk()
{
    QImage noise(200, 200, QImage::Format_RGB32);
    // A fixed seed gives the same noise on each run.
    QRandomGenerator random(1);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, random.generate());
    const QString png = SavePng(Path("large.png"), noise);
    // Noise hardly compresses: 200 x 200 pixels of 3 bytes are 120000 bytes. The document contains
    // the picture, so it must run into the 64 KB limit set below.
    QVERIFY(QFileInfo(png).size() > 64 * 1024);
    const QByteArray earlier = "<svg>the earlier document</svg>";
    QFile old(png + "_.svg");
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write(earlier) == earlier.size());
    old.close();
    // Browsed before the limit is set, so that only the conversion works under it.
    Browse(png);

    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    rlimit limited = saved;
    // Only the soft limit is lowered; it can be raised again up to the hard limit without special
    // rights.
    limited.rlim_cur = 64 * 1024;
    // Writing past the limit raises SIGXFSZ, which would end the process. With the signal ignored,
    // the write fails with EFBIG and the program can report it.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &limited) == 0);
    Convert();
    // Limit and handler are restored before the first check, which may leave the function and
    // would otherwise pass them on to later tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(Boxes.size(), 1);
    QCOMPARE(Boxes[0].Text, QStringLiteral("Stream write error."));
    QCOMPARE(Boxes[0].Cause, QStringLiteral("无法写入“%1_.svg”：%2").arg(png, SystemErrorText(EFBIG).c_str()));
    QCOMPARE(ReadAll(png + "_.svg"), earlier);
    // Hidden files are listed too, so a partly written temporary file left behind would show up
    // here.
    QCOMPARE(QDir(Folder->path()).entryList(QDir::Files | QDir::Hidden), (QStringList{"large.png", "large.png_.svg"}));
    QCOMPARE(Form->StatusBar1->Text(), Converting);
    QVERIFY(Opened.isEmpty());
}

// The declared size is that of the bytes being wrapped, whatever was browsed last.
void TestCommands::convertTakesTheSizeOfTheWrappedBytes_data()
{
    QTest::addColumn<bool>("browseFirst");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    QTest::newRow("another PNG typed") << true << "other.png" << 120 << 80;
    QTest::newRow("PNG typed, never browsed") << false << "other.png" << 120 << 80;
    // The declared size needs only the header: the image data fails its checksum, yet the file is
    // wrapped with its 64 x 48.
    QTest::newRow("damaged image data") << true << "damaged.png" << 64 << 48;
}

void TestCommands::convertTakesTheSizeOfTheWrappedBytes()
{
    QFETCH(bool, browseFirst);
    QFETCH(QString, typed);
    QFETCH(int, width);
    QFETCH(int, height);

    SavePng(Path("other.png"), Opaque(120, 80, qRgb(5, 6, 7)));
    // The inner calls finish first: the good picture is saved and read back before WriteAll()
    // truncates the same file and writes the damaged bytes.
    WriteAll(Path("damaged.png"), Damaged(ReadAll(SavePng(Path("damaged.png"), Opaque(64, 48, qRgb(9, 9, 9)))), "IDAT", 2));
    WriteAll(Path("notes.txt"), "not a picture at all\n");

    // At 300 x 200 this picture matches none of the expected sizes, so a size taken from it would
    // be noticed.
    if (browseFirst)
        Browse(SavePng(Path("browsed.png"), Opaque(300, 200, qRgb(1, 1, 1))));
    Form->Edit1->setText(Path(typed));
    Convert();

    QCOMPARE(Boxes.size(), 0);
    QCOMPARE(ReadAll(Path(typed) + "_.svg"), ExpectedDocument(Path(typed), width, height));
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("转换完成...") + Path(typed) + "_.svg");
}

// A typed file that is no PNG by its header is refused as browsing it is refused: the same
// message, nothing written, the status line left at its first text. The picture browsed
// before lends it no size.
void TestCommands::convertRefusesTypedNonPng_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray png = [] {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        Opaque(16, 9, qRgb(1, 2, 3)).save(&buffer, "PNG");
        return bytes;
    }();
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("text") << QByteArray("not a picture at all\n");
    // The PNG signature is 8 bytes long, so no chunk follows it here.
    QTest::newRow("signature only") << png.left(8);
    // 8 signature bytes, 4 of length and 4 of type leave 4 of the 13 data bytes: the width is
    // there, the height is not.
    QTest::newRow("cut inside IHDR") << png.left(20);
    // The flip makes the width 0x00550010, or 5570576, which the format allows, so the refusal has
    // to come from the checksum.
    QTest::newRow("IHDR CRC wrong") << Damaged(png, "IHDR", 1);
    // The 4 bytes before the type are the chunk's length, so the cut starts there and IDAT follows
    // the signature as a whole chunk.
    QTest::newRow("IHDR not first") << png.left(8) + png.mid(png.indexOf("IDAT") - 4);
    // The width 16 is stored as 0, 0, 0, 16, so clearing its two low bytes makes it 0.
    // WithIhdrByte() also renews the CRC, so from here on the value itself must cause the refusal.
    QTest::newRow("width 0") << WithIhdrByte(WithIhdrByte(png, 2, 0), 3, 0);
    QTest::newRow("width 4294967295") << WithIhdrByte(WithIhdrByte(WithIhdrByte(WithIhdrByte(png, 0, 0xFF), 1, 0xFF), 2, 0xFF), 3, 0xFF);
    // PNG knows the depths 1, 2, 4, 8 and 16. The rows below likewise use values outside the
    // format: colour types are 0, 2, 3, 4 and 6, compression and filter are 0, interlace is 0 or
    // 1.
    QTest::newRow("bit depth 3") << WithIhdrByte(png, 8, 3);
    QTest::newRow("colour type 5") << WithIhdrByte(png, 9, 5);
    QTest::newRow("compression 1") << WithIhdrByte(png, 10, 1);
    QTest::newRow("filter 1") << WithIhdrByte(png, 11, 1);
    QTest::newRow("interlace 2") << WithIhdrByte(png, 12, 2);
}

void TestCommands::convertRefusesTypedNonPng()
{
    QFETCH(QByteArray, bytes);
    const QString typed = Path("typed.png");
    WriteAll(typed, bytes);
    // Browsing comes first to learn the message for these bytes; the conversion must then show the
    // same one.
    Browse(typed);
    QCOMPARE(Boxes.size(), 1);
    const QString browseMessage = Boxes[0].Text;
    QVERIFY(!browseMessage.isEmpty());

    // Leaves PngImage with a valid size, so a conversion that relied on it would go through and be
    // caught below.
    Browse(SavePng(Path("browsed.png"), Opaque(300, 200, qRgb(1, 1, 1))));
    Form->Edit1->setText(typed);
    Convert();

    QCOMPARE(Boxes.size(), 2);
    QCOMPARE(Boxes[1].Text, browseMessage);
    QCOMPARE(Boxes[1].Icon, QMessageBox::Critical);
    QVERIFY(!QFileInfo::exists(typed + "_.svg"));
    // Just typed.png and browsed.png, with hidden files counted.
    QCOMPARE(QDir(Folder->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    QCOMPARE(Form->StatusBar1->Text(), Converting);
    QVERIFY(Opened.isEmpty());
}

void TestCommands::convertTwiceReplaces()
{
    const QString png = Path("again.png");
    SavePng(png, Opaque(10, 10, qRgb(0, 0, 0)));
    Browse(png);
    Convert();
    // Replaced under the same name and not browsed again, so the second conversion must read the
    // file anew to declare 20 x 15.
    SavePng(png, Opaque(20, 15, qRgb(0, 0, 0)));
    Convert();

    QCOMPARE(ReadAll(png + "_.svg"), ExpectedDocument(png, 20, 15));
    // The document is opened after each conversion, also when it replaces an earlier one.
    QCOMPARE(Opened.size(), 2);
}

// A typed relative path is read, written and opened relative to the current folder; the
// status shows it as typed.
void TestCommands::convertRelativePath()
{
    SavePng(Path("here.png"), Opaque(7, 5, qRgb(0, 0, 0)));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(Folder->path()));
    Form->Edit1->setText("here.png");
    Convert();
    QDir::setCurrent(previous);

    QCOMPARE(Boxes.size(), 0);
    QCOMPARE(ReadAll(Path("here.png_.svg")), ExpectedDocument(Path("here.png"), 7, 5));
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("转换完成...here.png_.svg"));
    // The address must hold the full path, since a relative one would depend on the folder current
    // when it is opened.
    QCOMPARE(Opened, QList<QUrl>{QUrl::fromLocalFile(Path("here.png_.svg"))});
}

void TestCommands::makerPages_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("site");
    QTest::newRow("软件更新") << "Button2" << UpdateSiteUrl;
    QTest::newRow("在线文本处理") << "Button5" << TextToolSiteUrl;
}

void TestCommands::makerPages()
{
    QFETCH(QString, button);
    QFETCH(QString, site);
    QPushButton* clicked = button == "Button2" ? Form->Button2 : Form->Button5;
    // Both texts are set only to show that these buttons leave them alone.
    Form->Edit1->setText("kept");
    Form->StatusBar1->SetText("kept too");

    clicked->click();
    clicked->click();
    Form->Edit_SoftVer->setText("2.5");   // read at each use
    clicked->click();

    QCOMPARE(Opened.size(), 3);
    // The address is the site, "?v=Tolvane" and the text of Edit_SoftVer, which is 1.01 on a new
    // form.
    QCOMPARE(Opened[0], QUrl(site + "?v=Tolvane1.01"));
    QCOMPARE(Opened[1], Opened[0]);
    QCOMPARE(Opened[2], QUrl(site + "?v=Tolvane2.5"));
    // The query is added straight to the constant, so the constant has to bring the slash before
    // it.
    QVERIFY(Opened[0].toString().endsWith("/?v=Tolvane1.01"));
    QCOMPARE(Form->Edit1->text(), QStringLiteral("kept"));
    QCOMPARE(Form->StatusBar1->Text(), QStringLiteral("kept too"));
    QCOMPARE(Boxes.size(), 0);

    const QUrl root(site);
    QCOMPARE(root.scheme(), QStringLiteral("http"));
    QCOMPARE(root.path(), QStringLiteral("/"));
    QVERIFY(QUrl(UpdateSiteUrl).host() != QUrl(TextToolSiteUrl).host());
}

void TestCommands::guardShowsFailures_data()
{
    // Selects what the test throws inside Guarded(); text and cause are what the box must then
    // show.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cause");
    QTest::newRow("out of memory") << 0 << "Out of memory." << "";
    QTest::newRow("ends in a bracket") << 1 << "Could not decompress (data error (-3))" << "";
    // The exception's text is "出错了" without a full stop, and the box adds one. The row above ends
    // in a bracket and gets none.
    QTest::newRow("Chinese") << 2 << "出错了." << "";
    // A read or a write that fell short keeps its fixed text, with the file and the system's
    // reason under it where the system gave one.
    QTest::newRow("write error with a reason")
        << 3 << "Stream write error."
        << QStringLiteral("无法写入“/media/full/a.png_.svg”：%1").arg(SystemErrorText(ENOSPC).c_str());
    // Error number 0 means the system gave no reason, so the line under the text stays empty, file
    // name included.
    QTest::newRow("read error without a reason") << 4 << "Stream read error." << "";
    QTest::newRow("name with marks") << 5 << "Stream read error."
                                     << QStringLiteral("无法读取“/media/<b>a</b>.png”：%1").arg(SystemErrorText(EIO).c_str());
}

void TestCommands::guardShowsFailures()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    // Guarded() must catch what is thrown here; an exception that got through would leave the test
    // before its checks.
    Form->Guarded([&] {
        if (kind == 0)
            throw std::bad_alloc();
        if (kind == 3)
            RaiseWriteError("/media/full/a.png_.svg", ENOSPC);
        if (kind == 4)
            RaiseReadError("/media/a.png", 0);
        if (kind == 5)
            RaiseReadError("/media/<b>a</b>.png", EIO);
        throw std::runtime_error(kind == 1 ? "Could not decompress (data error (-3))" : "出错了");
    });
    QFETCH(QString, cause);
    QCOMPARE(Boxes.size(), 1);
    QCOMPARE(Boxes[0].Text, text);
    QCOMPARE(Boxes[0].Cause, cause);
    // Without a cause the recorded format is only the default, so it is compared only when there
    // is one.
    if (!cause.isEmpty())
        QCOMPARE(Boxes[0].CauseFormat, Qt::PlainText); // a name's marks stay text
    QCOMPARE(Boxes[0].Caption, QStringLiteral("Quorvia"));
    QCOMPARE(Boxes[0].Icon, QMessageBox::Critical);
}

void TestCommands::exitCloses()
{
    Form->show();
    // The window must really be up first, or its being invisible after the click would prove
    // nothing.
    QVERIFY(QTest::qWaitForWindowExposed(Form.get()));
    Form->Button1->click();
    QVERIFY(!Form->isVisible());
    QCOMPARE(Boxes.size(), 0);
}

QTEST_MAIN(TestCommands)
#include "tst_Commands.moc"
