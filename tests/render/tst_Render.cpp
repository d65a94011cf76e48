// quorvia-convert --render end to end: real documents, the real programs, no display.
#include "ChildProcess.h"
#include "RenderDocuments.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Starts from the environment of the test itself, so that settings such as PATH and HOME still
// reach the program, and takes out just the variables that name a display or choose a Qt platform.
// Left in, a desktop session's values would let a run pass that fails on a machine without a
// display.
QProcessEnvironment NoDisplayEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return environment;
}

// Output and error are kept in separate channels because the tests compare each of them to the
// byte. The file names in `arguments` are mostly relative to `folder`, and so are the picture
// names the program prints.
Run Render(const QStringList& arguments, const QString& folder,
           const QProcessEnvironment& environment = NoDisplayEnvironment())
{
    return RunChild(QUORVIA_CONVERT, QStringList{"--render"} + arguments, folder, QProcess::SeparateChannels,
                    environment);
}

QImage Picture(const QString& path)
{
    // One pixel format for every comparison: 32 bits with colours not multiplied by alpha, so that
    // a half-clear green reads as (0, 255, 0, 128) and not as a darker green. A file that cannot
    // be loaded gives a null image of size 0 x 0, which the size checks of the tests catch.
    return QImage(path).convertToFormat(QImage::Format_ARGB32);
}

// Whether the pixel at (x, y) is `colour`, each channel within 2 of it (edges are anti-aliased,
// the points looked at are away from them).
bool PixelIs(const QImage& image, int x, int y, QRgb colour)
{
    // Reading a pixel outside the image gives no usable colour, so callers compare the size first
    // or take their points from the expected size.
    const QRgb pixel = image.pixel(x, y);
    const auto near = [](int a, int b) { return qAbs(a - b) <= 2; };
    // Alpha is compared first, and when the wanted colour is fully clear the other channels are
    // skipped, since a clear pixel may carry any colour. Wanted (0, 0, 0, 0), a pixel #00ff0000
    // passes; wanted opaque red, #fffd0000 passes and #fffc0000 does not.
    return near(qAlpha(pixel), qAlpha(colour)) && (qAlpha(colour) == 0
        || (near(qRed(pixel), qRed(colour)) && near(qGreen(pixel), qGreen(colour)) && near(qBlue(pixel), qBlue(colour))));
}

// The same size and the same pixels, every clear pixel counting as the same.
bool SamePixels(const QImage& a, const QImage& b)
{
    // Guards the loop below, which reads both images by the coordinates of `a`. Two null images
    // have equal sizes and no pixels, so they count as the same: a caller has to know by other
    // means, such as an exit code of 0, that the files were written.
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y) && (qAlpha(a.pixel(x, y)) != 0 || qAlpha(b.pixel(x, y)) != 0))
                return false;
    return true;
}

QString PixelText(const QImage& image, int x, int y)
{
    // Eight hexadecimal digits with leading zeros, alpha first: opaque red prints as #ffff0000 and
    // a clear black pixel as #00000000.
    return QString("(%1, %2) is #%3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16, QChar('0'));
}

// Every process below `pid`, by reading each process's parent.
QList<pid_t> Descendants(pid_t pid)
{
    // Child to parent, filled from one pass over /proc before anything is looked up in it.
    // Processes started after the pass are not in the result.
    QHash<pid_t, pid_t> parents;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const pid_t child = pid_t(entry.toInt(&ok));
        // /proc also holds folders that are no processes, such as "sys"; a name that is not a
        // number is passed over.
        if (!ok)
            continue;
        const QByteArray stat = ReadFile("/proc/" + entry + "/stat");
        // The second field is the program's name in parentheses, and it may hold spaces and
        // parentheses itself, so the fields are counted from the last ")". From "412 (a) b) S 400
        // ..." what is split is "S 400 ...", with the state at 0 and the parent, 400, at 1. A
        // process that ended since the listing can leave a text without ")", which is skipped.
        const int close = stat.lastIndexOf(')');
        if (close < 0)
            continue;
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1)
            parents.insert(child, pid_t(fields[1].toInt()));
    }
    // The list is its own work queue: it starts with `pid`, and children found are appended while
    // the loop walks on, so grandchildren are reached in their turn. With 10 the parent of 11 and
    // 11 the parent of 12, asking for 10 goes through 10, 11 and 12. The contains() test keeps a
    // process from being queued twice, which also makes the loop end.
    QList<pid_t> found{pid};
    for (qsizetype i = 0; i < found.size(); ++i)
        for (auto it = parents.cbegin(); it != parents.cend(); ++it)
            if (it.value() == found[i] && !found.contains(it.key()))
                found.append(it.key());
    // The first entry is `pid` itself, put there as the seed.
    found.removeFirst();
    return found;
}

// The CPU time process `pid` has used, in clock ticks.
qint64 CpuTicks(pid_t pid)
{
    // Split after the program's name as in Descendants(). The state is field 3 of the line and
    // lands at index 0, so user time (field 14) is at 11 and system time (field 15) at 12. A
    // process that is gone has too few fields and counts as 0 ticks.
    const QByteArray stat = ReadFile(QString("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}

// Waits up to `seconds` for `condition`.
bool WaitFor(const std::function<bool()>& condition, int seconds)
{
    QDeadlineTimer deadline(seconds * 1000);
    // The condition is asked before the deadline, so one that holds already succeeds without any
    // wait, and one that comes true during the last pause still counts.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Waits with the event loop running, not with a plain sleep: a QProcess held by the test
        // learns of new output and of its child's end through events, and conditions on its state
        // would otherwise not change.
        QTest::qWait(50);
    }
    return true;
}

// The document put beside the failing ones to show that the run goes on. Several tests expect its
// picture to be 40 x 20, or 80 x 40 at scale 2, so a change of its size has to be made there too.
const QByteArray GoodDocument = Halves("width=\"40\" height=\"20\"", 40, 20);

} // namespace

// Qt Test calls the private slots in the order declared; a slot whose name ends in `_data` fills
// the table for the slot named before it, which then runs once for each row. The class has no
// fields, and each test works in a temporary folder of its own, so that one can be run alone or
// moved without touching the others.
class TestRender : public QObject {
    Q_OBJECT

private slots:
    void sizes_data();
    void sizes();
    void sizesSideBySide();
    void batchDrawsEachAsAlone();
    void outputDir();
    void externalResources_data();
    void externalResources();
    void fontBesideDocument();
    void usage_data();
    void usage();
    void badInput_data();
    void badInput();
    void timeout_data();
    void timeout();
    void timeoutUnderAMillisecond();
    void dialogsAnswered();
    void rendererCrashInBatch();
    void memoryBudget();
    void addressSpaceLimitNamed();
    void interruptedBatchLeavesNoTemporary();
    void displayIgnored();
    void closedOutputList();
    void namesPrinted_data();
    void namesPrinted();
    void fileNamesStayBytes();
    void noPictureReplacesAFileOfTheRun_data();
    void noPictureReplacesAFileOfTheRun();
    void wrapperAtOneGivesEmbeddedPicture();
};

// The rows pair each way of giving a size with the name and size of the picture. The name is the
// document's plus "_.png" at its own size, and plus "_<width>x<height>.png" as soon as an option
// sets the size.
void TestRender::sizes_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("content"); // where the picture lands; outside it, the background
    QTest::addColumn<QRgb>("background");

    // The same two halves with three kinds of size. `bare` is painted 300 x 150 because that is
    // the size a document without any gets; drawn smaller, it would leave part of the picture
    // clear and the colour checks would miss.
    const QByteArray sized = Halves("width=\"40\" height=\"20\"", 40, 20);
    const QByteArray boxed = Halves("viewBox=\"0 0 40 20\"", 40, 20);
    const QByteArray bare = Halves("", 300, 150);
    const QRgb clear = qRgba(0, 0, 0, 0);
    QTest::newRow("intrinsic: width and height") << sized << QStringList{} << "doc.svg_.png" << QSize(40, 20)
                                                 << QRect(0, 0, 40, 20) << clear;
    QTest::newRow("intrinsic: viewBox") << boxed << QStringList{} << "doc.svg_.png" << QSize(40, 20)
                                        << QRect(0, 0, 40, 20) << clear;
    QTest::newRow("intrinsic: none, 300 x 150") << bare << QStringList{} << "doc.svg_.png" << QSize(300, 150)
                                                << QRect(0, 0, 300, 150) << clear;
    // The side not given follows from the aspect ratio: 64 * 20 / 40 = 32.
    QTest::newRow("width only") << sized << QStringList{"--width", "64"} << "doc.svg_64x32.png" << QSize(64, 32)
                                << QRect(0, 0, 64, 32) << clear;
    // Also the "--width=100" spelling, with the value in the same argument; the height is 100 * 20
    // / 40 = 50, taken from the viewBox.
    QTest::newRow("width only, viewBox") << boxed << QStringList{"--width=100"} << "doc.svg_100x50.png"
                                         << QSize(100, 50) << QRect(0, 0, 100, 50) << clear;
    QTest::newRow("height only") << sized << QStringList{"--height", "10"} << "doc.svg_20x10.png" << QSize(20, 10)
                                 << QRect(0, 0, 20, 10) << clear;
    // Both: the picture keeps its aspect ratio, centred in the box.
    QTest::newRow("both, wider box") << sized << QStringList{"--width", "64", "--height", "10"}
                                     << "doc.svg_64x10.png" << QSize(64, 10) << QRect(22, 0, 20, 10) << clear;
    // The smaller of the two factors wins. Here they are 20 / 40 = 0.5 and 40 / 20 = 2, so the
    // picture is 20 x 10 and starts at (40 - 10) / 2 = 15 from the top. In the wider box of 64 x
    // 10 they are 1.6 and 0.5, which again gives 20 x 10, now (64 - 20) / 2 = 22 from the left.
    QTest::newRow("both, taller box") << boxed << QStringList{"--width", "20", "--height", "40"}
                                      << "doc.svg_20x40.png" << QSize(20, 40) << QRect(0, 15, 20, 10) << clear;
    QTest::newRow("scale 2") << sized << QStringList{"--scale", "2"} << "doc.svg_80x40.png" << QSize(80, 40)
                             << QRect(0, 0, 80, 40) << clear;
    // The factor applies to the default size: 300 * 0.5 = 150 and 150 * 0.5 = 75.
    QTest::newRow("scale 0.5, no size") << bare << QStringList{"--scale=0.5"} << "doc.svg_150x75.png"
                                        << QSize(150, 75) << QRect(0, 0, 150, 75) << clear;
    // Uses the wide box again because it leaves bars of 22 pixels at the left and right where a
    // background can be seen; a picture that fills its box would hide it.
    QTest::newRow("background") << sized << QStringList{"--width", "64", "--height", "10", "--background", "white"}
                                << "doc.svg_64x10.png" << QSize(64, 10) << QRect(22, 0, 20, 10) << qRgb(255, 255, 255);
    // CSS writes the alpha after the colours, so #00ff0080 is green with alpha 0x80 = 128. Read
    // with alpha first, as Qt does, the same digits would be a fully clear colour, and the row
    // would fail.
    QTest::newRow("background, CSS alpha last") << sized
                                                << QStringList{"--width", "64", "--height", "10", "--background",
                                                               "#00ff0080"}
                                                << "doc.svg_64x10.png" << QSize(64, 10) << QRect(22, 0, 20, 10)
                                                << qRgba(0, 255, 0, 128);
}

void TestRender::sizes()
{
    QFETCH(QByteArray, document);
    QFETCH(QStringList, arguments);
    QFETCH(QString, output);
    QFETCH(QSize, size);
    QFETCH(QRect, content);
    QFETCH(QRgb, background);
    QTemporaryDir dir;
    WriteFile(dir.filePath("doc.svg"), document);
    const Run run = Render(arguments + QStringList{"doc.svg"}, dir.path());
    // Compared before the exit code, so that a failing run shows its message in the test log: a
    // failed QCOMPARE leaves the function at once.
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, output.toUtf8() + "\n");
    QCOMPARE(run.ExitCode, 0);
    const QImage image = Picture(dir.filePath(output));
    QCOMPARE(image.size(), size);
    // A quarter in from each side of the content: red on the left, blue on the right.
    const int y = content.center().y();
    // For the content (22, 0, 20, 10) this gives x = 22 + 5 = 27 and 22 + 60 / 4 = 37, five pixels
    // to each side of the colour border at 32, away from its blended edge.
    const int left = content.left() + content.width() / 4, right = content.left() + 3 * content.width() / 4;
    QVERIFY2(PixelIs(image, left, y, qRgb(255, 0, 0)), qPrintable(PixelText(image, left, y)));
    QVERIFY2(PixelIs(image, right, y, qRgb(0, 0, 255)), qPrintable(PixelText(image, right, y)));
    // Outside the content, where there is any: the background.
    const QList<QPoint> outside = {{content.left() / 2, y}, {content.center().x(), content.top() / 2}};
    // One point halfway into a bar on the left, one halfway into a bar above. Without such a bar
    // the point falls inside the content and is skipped. For (22, 0, 20, 10) the point (11, 4) is
    // checked and (31, 0) is skipped; for (0, 15, 20, 10) it is (9, 7) that is checked.
    for (const QPoint& point : outside) {
        if (content.contains(point))
            continue;
        QVERIFY2(PixelIs(image, point.x(), point.y(), background), qPrintable(PixelText(image, point.x(), point.y())));
    }
}

void TestRender::sizesSideBySide()
{
    // Icons at several sizes in one folder, one run each, none replacing another.
    QTemporaryDir dir;
    WriteFile(dir.filePath("icon.svg"), Halves("viewBox=\"0 0 24 24\"", 24, 24));
    QStringList expected;
    for (const char* side : {"16", "32", "64"}) {
        const Run run = Render({"--width", side, "icon.svg"}, dir.path());
        QCOMPARE(run.ExitCode, 0);
        // Both "%1" take the same number, as the icon is square: width 16 gives
        // "icon.svg_16x16.png".
        expected << QString("icon.svg_%1x%1.png").arg(side);
    }
    const Run intrinsic = Render({"icon.svg"}, dir.path());
    QCOMPARE(intrinsic.ExitCode, 0);
    expected << "icon.svg" << "icon.svg_.png";
    // The folder's content is compared as a list, so the order counts. Comparing all of it, and
    // not just looking for the four pictures, also catches a file left over from writing.
    expected.sort();
    QCOMPARE(Entries(dir.path()), expected);
    QCOMPARE(Picture(dir.filePath("icon.svg_64x64.png")).size(), QSize(64, 64));
    QCOMPARE(Picture(dir.filePath("icon.svg_.png")).size(), QSize(24, 24));
}

void TestRender::batchDrawsEachAsAlone()
{
    // In a batch a document may be read into the page of the one before instead of being
    // loaded; whatever it holds, each picture is the one the document gives drawn alone.
    QTemporaryDir dir;
    // Has to come before the documents are written: it makes the sub-folder that one of them goes
    // into, and the green.png that another one loads.
    WriteResources(dir.path());
    QStringList files;
    for (const auto& [name, document] : CarryOverDocuments()) {
        WriteFile(dir.filePath(name), document);
        // The order is part of the test. What a document leaves behind can show only in one drawn
        // after it, such as "after script.svg" behind "script.svg".
        files << name;
    }
    QVERIFY(QDir(dir.path()).mkpath("batch"));
    // With -j 1 the documents are drawn one after the other in the order given, so each has the
    // one before it in the list as its predecessor.
    const Run batch = Render(QStringList{"-j", "1", "--output-dir", "batch"} + files, dir.path());
    QCOMPARE(batch.Err, QByteArray());
    QCOMPARE(batch.ExitCode, 0);
    QVERIFY(QDir(dir.path()).mkpath("alone"));
    for (const QString& file : files) {
        // A new process for each document, so that nothing can have been carried over. These
        // pictures are the reference, and they go to a folder of their own because they have the
        // same names as those of the batch.
        const Run alone = Render({"--output-dir", "alone", file}, dir.path());
        QCOMPARE(alone.ExitCode, 0);
        // With --output-dir the picture goes straight into that folder, without the document's own
        // sub-folder: "sub/a'b #1 %41.svg" becomes "a'b #1 %41.svg_.png". The odd characters must
        // come through unchanged, "%41" not turned into "A".
        const QString picture = QFileInfo(file).fileName() + "_.png";
        QVERIFY2(SamePixels(Picture(dir.filePath("batch/" + picture)), Picture(dir.filePath("alone/" + picture))),
                 qPrintable(file));
    }
    // What the documents' own scripts did is drawn, as the window shows it.
    for (const char* scripted : {"script.svg_.png", "onload.svg_.png"})
        QVERIFY2(PixelIs(Picture(dir.filePath(QString("batch/") + scripted)), 5, 5, qRgb(0, 255, 0)), scripted);
}

void TestRender::outputDir()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("in/deep"));
    QVERIFY(QDir(dir.path()).mkpath("out"));
    WriteFile(dir.filePath("in/deep/a.svg"), GoodDocument);
    WriteFile(dir.filePath("b.svg"), GoodDocument);
    // Paths with "." and ".." in them, as a shell's patterns and find give them.
    const Run run = Render({"--output-dir", "out", "--scale", "2", "./in/deep/../deep/a.svg", "b.svg"}, dir.path());
    QCOMPARE(run.Err, QByteArray());
    // The printed path is the output folder as it was given and the picture's name, with nothing
    // of "./in/deep/../deep" in it. At scale 2 the 40 x 20 document gives 80x40.
    QCOMPARE(run.Out, QByteArray("out/a.svg_80x40.png\nout/b.svg_80x40.png\n"));
    QCOMPARE(Entries(dir.filePath("out")), QStringList({"a.svg_80x40.png", "b.svg_80x40.png"}));
    // Nothing may be written beside the document when another folder is named.
    QCOMPARE(Entries(dir.filePath("in/deep")), QStringList({"a.svg"}));
    // A folder that is not there fails each document, with the path.
    const Run missing = Render({"--output-dir=nowhere", "b.svg"}, dir.path());
    // The folder is not created for the user; the run reports the document and ends with 1. The
    // message holds the full path although "nowhere" was given as a relative one.
    QCOMPARE(missing.ExitCode, 1);
    QVERIFY2(missing.Err.startsWith("b.svg: Cannot create file \"" + QFile::encodeName(dir.path())
                                    + "/nowhere/b.svg_.png\". No such file or directory"),
             missing.Err.constData());
}

void TestRender::externalResources_data()
{
    QTest::addColumn<QByteArray>("document");
    for (const auto& [name, document] : ResourceDocuments())
        QTest::newRow(name) << document;
}

void TestRender::externalResources()
{
    QFETCH(QByteArray, document);
    QTemporaryDir dir;
    WriteResources(dir.path());
    // "@DIR@" can be filled in only here, since the temporary folder has no path before the test
    // runs. Documents without the mark are written as they are.
    WriteFile(dir.filePath("doc.svg"), InFolder(document, dir.path()));
    const Run run = Render({"doc.svg"}, dir.path());
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.ExitCode, 0);
    const QImage image = Picture(dir.filePath("doc.svg_.png"));
    QCOMPARE(image.size(), QSize(20, 20));
    // The documents have red where the resource should show, so one that was not loaded, or was
    // loaded after the picture was taken, leaves this pixel red or clear and not green.
    QVERIFY2(PixelIs(image, 10, 10, qRgb(0, 255, 0)), qPrintable(PixelText(image, 10, 10)));
}

void TestRender::fontBesideDocument()
{
    // The same text in a font the document loads from beside it, and without that file: the
    // font makes the picture.
    if (!QFile::exists(BesideFont))
        QSKIP("the URW base 35 fonts are not installed");
    const QByteArray document = BesideFontDocument;
    // Two folders with the same document, so that beside.otf is the one thing that differs between
    // the runs.
    QTemporaryDir with, without;
    QVERIFY(QFile::copy(BesideFont, with.filePath("beside.otf")));
    WriteFile(with.filePath("t.svg"), document);
    WriteFile(without.filePath("t.svg"), document);
    QCOMPARE(Render({"t.svg"}, with.path()).ExitCode, 0);
    QCOMPARE(Render({"t.svg"}, without.path()).ExitCode, 0);
    const QImage loaded = Picture(with.filePath("t.svg_.png")), fallback = Picture(without.filePath("t.svg_.png"));
    // Needed before the comparison below: an image that could not be loaded is 0 x 0 and would
    // count as different, so the test would pass without a font having been drawn.
    QCOMPARE(loaded.size(), QSize(120, 40));
    QVERIFY(!SamePixels(loaded, fallback));
}

void TestRender::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // The texts in these two columns are looked for anywhere in the output. An empty QByteArray is
    // contained in any output, so it stands for "not checked".
    QTest::addColumn<QByteArray>("outHas");
    QTest::addColumn<QByteArray>("errHas");
    QTest::newRow("scale with width") << QStringList{"--scale", "2", "--width", "3", "a.svg"} << 2 << QByteArray()
                                      << QByteArray("--scale cannot be used together with --width or --height");
    QTest::newRow("scale with height") << QStringList{"--height=3", "--scale=2", "a.svg"} << 2 << QByteArray()
                                       << QByteArray("--scale cannot be used together");
    // Rows with a refused value look for that value in quotes, which shows that the message names
    // what the user typed and leaves its wording free.
    QTest::newRow("width 0") << QStringList{"--width", "0", "a.svg"} << 2 << QByteArray() << QByteArray("\"0\"");
    QTest::newRow("width word") << QStringList{"--width", "big", "a.svg"} << 2 << QByteArray() << QByteArray("\"big\"");
    QTest::newRow("negative scale") << QStringList{"--scale", "-1", "a.svg"} << 2 << QByteArray()
                                    << QByteArray("\"-1\"");
    QTest::newRow("timeout 0") << QStringList{"--timeout", "0", "a.svg"} << 2 << QByteArray() << QByteArray("\"0\"");
    // The option has to come last: anything after it would be taken as its value.
    QTest::newRow("missing value") << QStringList{"a.svg", "--height"} << 2 << QByteArray()
                                   << QByteArray("Missing value after '--height'");
    QTest::newRow("short option") << QStringList{"-w", "3", "a.svg"} << 2 << QByteArray()
                                  << QByteArray("Unknown option 'w'");
    QTest::newRow("with --extract") << QStringList{"--extract", "a.svg"} << 2 << QByteArray()
                                    << QByteArray("--render and --extract cannot be used together");
    QTest::newRow("no file") << QStringList{"--width", "3"} << 2 << QByteArray() << QByteArray("no FILE given");
    QTest::newRow("not a colour") << QStringList{"--background", "sky", "a.svg"} << 2 << QByteArray()
                                  << QByteArray("--background needs a CSS colour, not \"sky\"");
    // A CSS colour in hexadecimal has 3, 4, 6 or 8 digits, so five are refused even though the
    // text starts like a colour.
    QTest::newRow("Qt's colour form") << QStringList{"--background", "#12345", "a.svg"} << 2 << QByteArray()
                                      << QByteArray("not \"#12345\"");
    // The one row that succeeds: "-h" must not be taken as a short form of --height, and the help
    // goes to standard output with exit code 0.
    QTest::newRow("-h is help") << QStringList{"-h"} << 0 << QByteArray("--background <C>") << QByteArray();
    QTest::newRow("-j 0") << QStringList{"-j", "0", "a.svg"} << 2 << QByteArray() << QByteArray("\"0\"");
}

void TestRender::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, outHas);
    QFETCH(QByteArray, errHas);
    QTemporaryDir dir;
    WriteFile(dir.filePath("a.svg"), GoodDocument);
    const Run run = Render(arguments, dir.path());
    QVERIFY2(run.Err.contains(errHas), run.Err.constData());
    QVERIFY2(run.Out.contains(outHas), run.Out.constData());
    QCOMPARE(run.ExitCode, exitCode);
    // Whatever the arguments, no row may leave a picture or any other file, although a drawable
    // a.svg is there. That shows the arguments are refused before drawing starts.
    QCOMPARE(Entries(dir.path()), QStringList{"a.svg"});
}

void TestRender::badInput_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // "<folder>" and "<fifo>" make those
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("text") << "notes.svg" << QByteArray("just words\n") << QByteArray("Not an SVG document");
    QTest::newRow("HTML") << "page.svg" << QByteArray("<html><body><p>hi</p></body></html>")
                          << QByteArray("Not an SVG document");
    // Looks like SVG, but without the xmlns attribute the element is not in the SVG namespace, and
    // it is the namespace that decides, not the file's name or the element's.
    QTest::newRow("svg without its namespace") << "plain.svg" << QByteArray("<svg width=\"4\" height=\"4\"/>")
                                               << QByteArray("Not an SVG document");
    // The length is given because the bytes hold zeros, at which a QByteArray made from a plain
    // literal would stop: 8 bytes of signature, 4 of chunk length and 4 of chunk type make 16.
    QTest::newRow("PNG picture") << "photo.svg" << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)
                                 << QByteArray("Not an SVG document");
    QTest::newRow("empty") << "empty.svg" << QByteArray() << QByteArray("Not an SVG document");
    QTest::newRow("not well-formed") << "broken.svg" << QByteArray(SvgOpen) + "><rect></svg>"
                                     << QByteArray("Not well-formed XML");
    // Each entity is ten uses of the one before, so a9 stands for 10^9 copies of a0's 12
    // characters, about 12 GB from a file of less than a kilobyte. It has to be refused while
    // parsing, before the text is built.
    QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE svg [\n<!ENTITY a0 \"lollollollol\">\n";
    for (int i = 1; i < 10; ++i)
        laughs += QString("<!ENTITY a%1 \"%2\">\n").arg(i).arg(QString("&a%1;").arg(i - 1).repeated(10)).toUtf8();
    laughs += "]>\n" + QByteArray(SvgOpen) + " width=\"10\" height=\"10\"><text>&a9;</text></svg>\n";
    QTest::newRow("billion laughs") << "laughs.svg" << laughs << QByteArray("Not well-formed XML: Entity expands");
    // Each entity within bounds, but used often enough to be a flood all the same.
    QByteArray many = "<!DOCTYPE svg [\n<!ENTITY k \"" + QByteArray(500000, 'k') + "\">\n]>\n" + SvgOpen
                    + " width=\"10\" height=\"10\"><text>" + QByteArray("&k;").repeated(40) + "</text></svg>\n";
    // 40 uses of 500000 characters are 20000000, above the 16 MiB (16777216) allowed, while a
    // single use is far below it. The total has to be counted, not the size of one entity.
    QTest::newRow("entity used too often") << "flood.svg" << many
                                           << QByteArray("Refused: its entities expand to more than 16 MiB");
    // 100000 * 100000 is 10^10 pixels, which does not fit into 32 bits either; the limit named is
    // 2^28, the area of a square with sides of 16384.
    QTest::newRow("100000 x 100000") << "huge.svg"
                                     << QByteArray(SvgOpen) + " width=\"100000\" height=\"100000\"><rect width=\"9\" height=\"9\"/></svg>"
                                     << QByteArray("Too large: more than the 268435456 pixels the engine can draw");
    QTest::newRow("folder") << "folder.svg" << QByteArray("<folder>") << QByteArray("Cannot open file \"/");
    QTest::newRow("FIFO") << "fifo.svg" << QByteArray("<fifo>")
                          << QByteArray("/fifo.svg\". Not a regular file.");
    // A third mark, for which the test creates nothing at that path.
    QTest::newRow("missing") << "missing.svg" << QByteArray("<missing>")
                             << QByteArray("/missing.svg\". No such file or directory.");
}

void TestRender::badInput()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    if (content == "<folder>")
        QVERIFY(QDir().mkdir(path));
    else if (content == "<fifo>")
        QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (content != "<missing>")
        WriteFile(path, content);
    // An earlier picture of that name stays as it was.
    WriteFile(path + "_.png", "earlier");
    // Given after the bad document, it shows that one refusal does not stop the others from being
    // drawn.
    WriteFile(dir.filePath("good.svg"), GoodDocument);

    // The time matters most for the FIFO: a plain open for reading waits until someone opens the
    // other end, and here no one does. The program has to find out what kind of file it is without
    // getting stuck in that.
    QElapsedTimer timer;
    timer.start();
    const Run run = Render({"-j", "2", name, "good.svg"}, dir.path());
    QCOMPARE(run.Out, QByteArray("good.svg_.png\n"));
    QVERIFY2(run.Err.startsWith(name.toUtf8() + ": ") && run.Err.contains(message), run.Err.constData());
    // Exactly one line for the one failed document, which is what a script reading the errors
    // relies on; messages of the engine itself must not get in between.
    QCOMPARE(run.Err.count('\n'), 1);
    QVERIFY(run.Err.endsWith('\n'));
    QCOMPARE(run.ExitCode, 1);
    // Together with the name check below, this shows that a failed document neither empties an
    // existing picture nor leaves a half-written file next to it.
    QCOMPARE(ReadFile(path + "_.png"), QByteArray("earlier"));
    QCOMPARE(Picture(dir.filePath("good.svg_.png")).size(), QSize(40, 20));
    QVERIFY(!Entries(dir.path()).join(' ').contains(".tmp"));
    // Refused, not waited out: far within the default time of 30 seconds.
    QVERIFY2(timer.elapsed() < 20000, qPrintable(QString::number(timer.elapsed())));
}

void TestRender::timeout_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("a script that never ends")
        << QByteArray(SvgOpen) + " width=\"9\" height=\"9\"><script>for (;;) {}</script></svg>";
    // The engine's thread reading it waits for ever: the run must end all the same.
    QTest::newRow("a picture from a FIFO no one writes to")
        << QByteArray(SvgOpen) + " width=\"9\" height=\"9\"><image href=\"never.fifo\" width=\"9\" height=\"9\"/></svg>";
}

void TestRender::timeout()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    // Made for both rows, though just the second document refers to it. No process opens it for
    // writing, so reading from it does not come to an end.
    QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("never.fifo")).constData(), 0600), 0);
    WriteFile(dir.filePath("hang.svg"), content);
    WriteFile(dir.filePath("good.svg"), GoodDocument);
    WriteFile(dir.filePath("after.svg"), GoodDocument);
    // One page for all: the hung document's renderer is ended and the page goes on with the next.
    const Run run = Render({"-j", "1", "--timeout", "2", "hang.svg", "good.svg", "after.svg"}, dir.path());
    // The whole of standard error: the two later documents must not be blamed for the time the
    // first one used up.
    QCOMPARE(run.Err, QByteArray("hang.svg: The drawing took longer than 2 seconds.\n"));
    QCOMPARE(run.Out, QByteArray("good.svg_.png\nafter.svg_.png\n"));
    QCOMPARE(run.ExitCode, 1);
}

// A timeout is never taken for none, however small: a script that never ends still fails.
void TestRender::timeoutUnderAMillisecond()
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("hang.svg"), QByteArray(SvgOpen) + " width=\"9\" height=\"9\"><script>for (;;) {}</script></svg>");
    // 0.0001 seconds are 0.1 milliseconds, which becomes 0 when cut to whole milliseconds, a value
    // that is easily read as "no limit". The message also has to repeat the number as given and
    // not as rounded.
    const Run run = Render({"--timeout", "0.0001", "hang.svg"}, dir.path());
    QCOMPARE(run.Err, QByteArray("hang.svg: The drawing took longer than 0.0001 seconds.\n"));
    QCOMPARE(run.ExitCode, 1);
}

void TestRender::dialogsAnswered()
{
    // Nobody sees the page: its dialogs are answered as at once dismissed, and each document
    // is drawn with what its script did then, the next ones too.
    QTemporaryDir dir;
    // The square starts red and the script turns it green, so the picture tells whether the script
    // got past its dialog.
    const QByteArray open = QByteArray(SvgOpen) + " width=\"9\" height=\"9\"><rect id=\"r\" width=\"9\" height=\"9\" fill=\"#ff0000\"/><script>";
    const QByteArray green = "document.getElementById('r').setAttribute('fill', '#00ff00')";
    // Each script needs the answer of a dismissed dialog: alert() just has to return, confirm()
    // has to give false, and prompt() has to give null, not the suggested "yes". Another answer
    // leaves the square red, and a dialog left open runs into the timeout and puts a line on
    // standard error.
    const QList<QPair<QString, QByteArray>> documents = {
        {"alert.svg", "alert('?'); " + green},
        {"confirm.svg", "if (!confirm('?')) " + green},
        {"prompt.svg", "if (prompt('?', 'yes') === null) " + green},
    };
    QStringList files;
    for (const auto& [name, script] : documents) {
        WriteFile(dir.filePath(name), open + script + "</script></svg>");
        files << name;
    }
    WriteFile(dir.filePath("after.svg"), GoodDocument);
    const Run run = Render(QStringList{"-j", "1", "--timeout", "10"} + files + QStringList{"after.svg"}, dir.path());
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, QByteArray("alert.svg_.png\nconfirm.svg_.png\nprompt.svg_.png\nafter.svg_.png\n"));
    for (const QString& file : files) {
        const QImage image = Picture(dir.filePath(file + "_.png"));
        QVERIFY2(PixelIs(image, 4, 4, qRgb(0, 255, 0)), qPrintable(file + ": " + PixelText(image, 4, 4)));
    }
}

void TestRender::rendererCrashInBatch()
{
    QTemporaryDir dir;
    // The endless script keeps its renderer computing, which both holds the document open until
    // the test ends it and makes the process stand out by its CPU time.
    WriteFile(dir.filePath("busy.svg"), QByteArray(SvgOpen) + " width=\"9\" height=\"9\"><script>for (;;) {}</script></svg>");
    QStringList files{"busy.svg"};
    for (int i = 0; i < 6; ++i) {
        WriteFile(dir.filePath(QString("d%1.svg").arg(i)), GoodDocument);
        files << QString("d%1.svg").arg(i);
    }
    // Started directly and not through Render(), which returns when the program has ended: here
    // the test has to act while it runs.
    QProcess process;
    process.setProcessEnvironment(NoDisplayEnvironment());
    process.setWorkingDirectory(dir.path());
    // With -j 2 the endless document holds up one page while the other draws the rest. The timeout
    // of 120 seconds lies beyond the 60 the test waits for them, so that it is the kill and not
    // the timeout that ends busy.svg.
    process.start(QUORVIA_CONVERT, QStringList{"--render", "-j", "2", "--timeout", "120"} + files);
    QVERIFY(process.waitForStarted());
    // The last name in the list: once its picture is there the short documents have been handed
    // out, and the endless one is the work left.
    const auto othersWritten = [&] { return QFile::exists(dir.filePath("d5.svg_.png")); };
    QVERIFY(WaitFor(othersWritten, 60));
    // The busy document's renderer is the process that has used by far the most CPU time.
    pid_t busiest = 0;
    for (const pid_t pid : Descendants(pid_t(process.processId())))
        if (ReadFile(QString("/proc/%1/cmdline").arg(pid)).contains("QtWebEngineProcess")
            && (busiest == 0 || CpuTicks(pid) > CpuTicks(busiest)))
            busiest = pid;
    // Also protects the test itself: kill() with a pid of 0 sends the signal to the caller's whole
    // process group.
    QVERIFY(busiest != 0);
    // Ended as a crash ends it. Not by SIGSEGV: inside the engine's sandbox (any user but root)
    // the renderer's own crash handler takes that signal and the process lingers on.
    QCOMPARE(kill(busiest, SIGKILL), 0);
    QVERIFY(process.waitForFinished(60000));
    // The program has to outlive its renderer: it reports the one document, lists the six others
    // and ends by itself with code 1.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.startsWith("busy.svg: The renderer "), err.constData());
    QCOMPARE(err.count('\n'), 1);
    QCOMPARE(process.readAllStandardOutput().count('\n'), 6);
    QCOMPARE(process.exitCode(), 1);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(Picture(dir.filePath(QString("d%1.svg_.png").arg(i))).size(), QSize(40, 20));
}

void TestRender::memoryBudget()
{
    // A document whose script takes memory without end: its renderer is ended at the budget.
    QTemporaryDir dir;
    // The CDATA section is needed because "<<" in plain text would make the document ill-formed.
    // Each turn adds 8 << 20 bytes, 8 MiB; fill(1) writes to them so that they take real memory,
    // and `keep` holds on to them so that they cannot be collected. About 75 turns reach 600 MiB.
    WriteFile(dir.filePath("greedy.svg"),
              QByteArray(SvgOpen) + " width=\"9\" height=\"9\"><script><![CDATA[const keep = [];"
                                    " for (;;) keep.push(new Uint8Array(8 << 20).fill(1));]]></script></svg>");
    WriteFile(dir.filePath("good.svg"), GoodDocument);
    QProcessEnvironment environment = NoDisplayEnvironment();
    // A small budget makes the test quick and independent of how much memory the machine has.
    environment.insert("QUORVIA_MEMORY_BUDGET_MB", "600");
    // One page for both, so good.svg has to be drawn after the renderer was ended for the document
    // before it.
    const Run run = Render({"-j", "1", "greedy.svg", "good.svg"}, dir.path(), environment);
    QCOMPARE(run.Err, QByteArray("greedy.svg: Out of memory (the renderer used more than 600 MiB)\n"));
    QCOMPARE(run.Out, QByteArray("good.svg_.png\n"));
    QCOMPARE(run.ExitCode, 1);
}

void TestRender::addressSpaceLimitNamed()
{
    // Far below the address space the engine reserves: the renderer cannot start, and the
    // message names the limit that is the likely cause.
    QTemporaryDir dir;
    WriteFile(dir.filePath("a.svg"), GoodDocument);
    const Run run = RunChild(QUORVIA_CONVERT, {"--render", "a.svg"}, dir.path(), QProcess::SeparateChannels,
                             NoDisplayEnvironment(), [] {
                                 // 8000 MiB in bytes. The cast comes before the shift because 8000
                                 // << 20 is 8388608000, more than a 32-bit int holds. Soft and
                                 // hard limit are both set, so that a process without special
                                 // rights cannot raise its limit again.
                                 const rlimit limit{rlim_t(8000) << 20, rlim_t(8000) << 20};
                                 setrlimit(RLIMIT_AS, &limit);
                             });
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Err, QByteArray("a.svg: The renderer ended (crashed or was killed); the address-space limit (ulimit -v)"
                                 " of 8000 MiB may be too low for the engine.\n"));
    // The failure must not leave a picture, not even an empty one.
    QVERIFY(!QFile::exists(dir.filePath("a.svg_.png")));
}

void TestRender::interruptedBatchLeavesNoTemporary()
{
    // Large pictures, so that a good share of the time goes to writing them.
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        const QString name = QString("big%1.svg").arg(i);
        // The noise has a seed of its own in each document, so no two pictures are alike, and
        // noise compresses badly, which makes the files large and their writing slow.
        WriteFile(dir.filePath(name), QByteArray(SvgOpen) + " width=\"2000\" height=\"2000\">"
                  "<filter id=\"n\"><feTurbulence baseFrequency=\"0.05\" seed=\"" + QByteArray::number(i) + "\"/></filter>"
                  "<rect width=\"2000\" height=\"2000\" filter=\"url(#n)\"/></svg>");
        files << name;
    }
    QProcess process;
    process.setProcessEnvironment(NoDisplayEnvironment());
    process.setWorkingDirectory(dir.path());
    process.start(QUORVIA_CONVERT, QStringList{"--render", "-j", "3"} + files);
    QVERIFY(process.waitForStarted());
    // The first output is the name of a finished picture; with 40 large documents there is then
    // much left to do, so the signal comes in the middle of the work. The second condition ends
    // the wait early if the program stops by itself.
    QVERIFY(WaitFor([&] { return process.bytesAvailable() > 0 || process.state() == QProcess::NotRunning; }, 120));
    // Collected before the signal: once the program is gone its children get another parent and
    // can no longer be found from its pid.
    const QList<pid_t> engine = Descendants(pid_t(process.processId()));
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(30000));
    // QProcess reports an end by a signal as CrashExit. The program thus has to die of SIGTERM
    // itself, as its caller expects, and not turn it into an ordinary exit code.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    // Pictures already written may stay; a file with another ending would be a temporary one that
    // was not removed.
    for (const QString& entry : Entries(dir.path()))
        QVERIFY2(entry.endsWith(".svg") || entry.endsWith(".png"), qPrintable(entry));
    // Every picture there is whole.
    for (const QString& entry : Entries(dir.path()))
        if (entry.endsWith(".png"))
            QCOMPARE(Picture(dir.filePath(entry)).size(), QSize(2000, 2000));
    // The engine's processes go with the program.
    QVERIFY(WaitFor([&] {
        // Signal 0 is not delivered, it just asks whether the process exists. One that has ended
        // but was not yet collected by its parent still exists, with the state Z behind its name
        // in /proc, and counts as gone.
        for (const pid_t pid : engine)
            if (kill(pid, 0) == 0 && !ReadFile(QString("/proc/%1/stat").arg(pid)).contains(") Z "))
                return false;
        return true;
    }, 30));
}

void TestRender::displayIgnored()
{
    // A display named but not there changes nothing: the program never uses one.
    QTemporaryDir dir;
    WriteFile(dir.filePath("a.svg"), GoodDocument);
    QProcessEnvironment environment = NoDisplayEnvironment();
    // Put in after the real values were taken out. An attempt to connect to either name would fail
    // and show up as an error message or a failed run.
    environment.insert("DISPLAY", ":4711");
    environment.insert("WAYLAND_DISPLAY", "nowhere-4711");
    const Run run = Render({"a.svg"}, dir.path(), environment);
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, QByteArray("a.svg_.png\n"));
    QCOMPARE(run.ExitCode, 0);
}

void TestRender::closedOutputList()
{
    // Started with standard output closed: the pictures are written whole (no list line lands
    // in one of them) and the lost list fails the run.
    QTemporaryDir dir;
    WriteFile(dir.filePath("a.svg"), GoodDocument);
    WriteFile(dir.filePath("b.svg"), Halves("viewBox=\"0 0 40 20\"", 40, 20));
    // A closed descriptor 1 is the lowest free number, so the next file the program opens can get
    // it, and a line meant for standard output would then go into that file. That is why the
    // pictures are searched for list lines below.
    const Run run = RunChild(QUORVIA_CONVERT, {"--render", "-j", "2", "a.svg", "b.svg"}, dir.path(),
                             QProcess::SeparateChannels, NoDisplayEnvironment(), [] { close(STDOUT_FILENO); });
    QCOMPARE(run.Err, QByteArray("quorvia-convert: cannot write to standard output\n"));
    QCOMPARE(run.ExitCode, 1);
    for (const char* picture : {"a.svg_.png", "b.svg_.png"}) {
        const QByteArray bytes = ReadFile(dir.filePath(picture));
        // Looked for in the raw bytes, as a PNG with a line of text behind its end can still be
        // decoded and has the right size.
        QVERIFY(!bytes.contains(".svg_.png\n"));
        QCOMPARE(QImage::fromData(bytes).size(), QSize(40, 20));
    }
}

void TestRender::namesPrinted_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // Read back by scripts line by line: a line break in a name must not split it.
    QTest::newRow("quoted") << QStringList() << QByteArray("\"a\\nb.svg_.png\"\n")
                            << QByteArray("\"gone\\n.svg\": Cannot open file \"");
    // The length is given because the literal has a zero byte in it: 12 characters of name and the
    // zero that ends it make 13. In this mode the line break in the name is printed as it is,
    // since the zero marks the end, while the error message keeps its quoted form.
    QTest::newRow("-0 as they are") << QStringList{"-0"} << QByteArray("a\nb.svg_.png\0", 13)
                                    << QByteArray("\"gone\\n.svg\": Cannot open file \"");
    QTest::newRow("--null") << QStringList{"--null"} << QByteArray("a\nb.svg_.png\0", 13)
                            << QByteArray("\"gone\\n.svg\": Cannot open file \"");
}

void TestRender::namesPrinted()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    WriteFile(dir.filePath("a\nb.svg"), GoodDocument);
    // One document that exists and one that does not, each with a line break in its name, so a
    // single run covers the list and the error message, and ends with 1.
    const Run run = Render(options + QStringList{"a\nb.svg", "gone\n.svg"}, dir.path());
    QCOMPARE(run.Out, out);
    // The single line break has to be the one that ends the message; the one in the name must have
    // become "\n" in quotes.
    QVERIFY2(run.Err.startsWith(err) && run.Err.count('\n') == 1, run.Err.constData());
    QCOMPARE(run.ExitCode, 1);
}

// Names that are not UTF-8 (here GBK's "中文" and Latin-1), as old archives and other systems
// leave them: each document is found and drawn, one read into the page of the one before and
// one that loads a picture beside it, and each picture gets its document's name byte for byte.
// QProcess would re-encode such a name, so a shell makes them.
void TestRender::fileNamesStayBytes()
{
    QTemporaryDir dir;
    WriteResources(dir.path());
    WriteFile(dir.filePath("good.svg"), GoodDocument);
    // The first of the resource documents draws green.png over a red square, so its picture is
    // green only if the file beside it was found.
    WriteFile(dir.filePath("beside.svg"), ResourceDocuments().front().second);
    // printf turns the octal escapes into bytes: \326\320\316\304 is d6 d0 ce c4 and \351 is e9.
    // The program's path, passed after the script, is "$0", and exec puts the program in the
    // shell's place, so that output and exit code are its own.
    const QString script = "quiet=$(printf '\\326\\320\\316\\304.svg') && beside=$(printf 'caf\\351.svg') && "
                           "cp good.svg \"$quiet\" && cp beside.svg \"$beside\" && "
                           "exec \"$0\" --render -j 1 good.svg \"$quiet\" \"$beside\"";
    const Run run = RunChild("/bin/sh", {"-c", script, QUORVIA_CONVERT}, dir.path(), QProcess::SeparateChannels,
                             NoDisplayEnvironment());
    // Removed by their bytes too, which QTemporaryDir cannot.
    const QByteArray folder = QFile::encodeName(dir.path()) + "/";
    // Declared after `dir`, so it runs before the temporary folder is removed, and it runs as well
    // when a failed check below leaves the function early. Names that were not created are no
    // problem, as the result of the removal is not looked at.
    const auto removeNames = qScopeGuard([&] {
        for (const char* name : {"\xd6\xd0\xce\xc4.svg", "\xd6\xd0\xce\xc4.svg_.png", "caf\xe9.svg", "caf\xe9.svg_.png"})
            std::remove((folder + name).constData());
    });
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, QByteArray("good.svg_.png\n\xd6\xd0\xce\xc4.svg_.png\ncaf\xe9.svg_.png\n"));
    QCOMPARE(run.ExitCode, 0);
    // Read by the name's bytes: QFile would take the name as UTF-8.
    const auto pictureOf = [&](const QByteArray& name) {
        // A picture that is missing gives no bytes and so a null image of 0 x 0, which fails the
        // comparisons below.
        std::ifstream file((folder + name).toStdString(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        return QImage::fromData(QByteArray::fromStdString(bytes)).convertToFormat(QImage::Format_ARGB32);
    };
    QVERIFY(SamePixels(pictureOf("\xd6\xd0\xce\xc4.svg_.png"), Picture(dir.filePath("good.svg_.png"))));
    const QImage beside = pictureOf("caf\xe9.svg_.png");
    QCOMPARE(beside.size(), QSize(20, 20));
    QVERIFY2(PixelIs(beside, 10, 10, qRgb(0, 255, 0)), qPrintable(PixelText(beside, 10, 10)));
}

void TestRender::noPictureReplacesAFileOfTheRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("its name a link back to the document")
        << QStringList{"looped.svg"} << QByteArray()
        << QByteArray("looped.svg_.png\". It is the input file itself.\n");
    QTest::newRow("two documents of one name into one folder")
        << QStringList{"--output-dir", "out", "-j", "1", "a/same.svg", "b/same.svg"} << QByteArray("out/same.svg_.png\n")
        << QByteArray("out/same.svg_.png\". Already written for \"a/same.svg\" in this run.\n");
    // One at a time: drawn at once, whichever is drawn first is written.
    QTest::newRow("one document twice, by two paths")
        << QStringList{"-j", "1", "a/same.svg", "./a/same.svg"} << QByteArray("a/same.svg_.png\n")
        << QByteArray("a/same.svg_.png\". Already written for \"a/same.svg\" in this run.\n");
}

// What the tool's other modes refuse, for the same reason: the picture would replace the
// document it is drawn from, or a picture written earlier in the run.
void TestRender::noPictureReplacesAFileOfTheRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    for (const char* folder : {"a", "b", "out"})
        QVERIFY(QDir(dir.path()).mkpath(folder));
    WriteFile(dir.filePath("looped.svg"), GoodDocument);
    // The link's target is relative and so means the document beside it. Writing to
    // "looped.svg_.png" through the link would overwrite looped.svg, the file being drawn.
    QVERIFY(QFile::link("looped.svg", dir.filePath("looped.svg_.png")));
    WriteFile(dir.filePath("a/same.svg"), GoodDocument);
    // Another size than a/same.svg, so that the picture's size tells which of the two documents it
    // was drawn from.
    WriteFile(dir.filePath("b/same.svg"), Halves("width=\"60\" height=\"30\"", 60, 30));
    const Run run = Render(arguments, dir.path());
    QCOMPARE(run.Out, out);
    QVERIFY2(run.Err.endsWith(err) && run.Err.count('\n') == 1, run.Err.constData());
    QCOMPARE(run.ExitCode, 1);
    // Checked in each row: the document behind the link still has its own text and was not
    // replaced by a picture.
    QCOMPARE(ReadFile(dir.filePath("looped.svg")), GoodDocument);
    // The line break at the end of the output is cut off to get the path. A size of 40 x 20 means
    // the picture is still the first document's; 60 x 30 would be that of b/same.svg.
    if (!out.isEmpty())
        QCOMPARE(Picture(dir.filePath(out.chopped(1))).size(), QSize(40, 20));
    QVERIFY(!Entries(dir.path()).join(' ').contains(".tmp"));
}

void TestRender::wrapperAtOneGivesEmbeddedPicture()
{
    // A picture with opaque colours and clear pixels; the tool wraps it, the render mode draws
    // the document at its own size, and the pixels are the picture's, as --extract gives them.
    QTemporaryDir dir;
    // Pixels are either opaque or fully clear, as colours that are partly clear can be rounded
    // when they are drawn and would not come back exactly. With x up to 36 and y up to 22, x * 7
    // and y * 11 reach 252 and 242 and stay within a byte. The odd sizes would show a picture
    // scaled or shifted by a fraction of a pixel.
    QImage picture(37, 23, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, (x + y) % 7 == 0 ? qRgba(0, 0, 0, 0) : qRgb(x * 7, y * 11, (x * y) % 256));
    QVERIFY(picture.save(dir.filePath("p.png")));
    const Run wrap = RunChild(QUORVIA_CONVERT, {"p.png"}, dir.path());
    QCOMPARE(wrap.Out, QByteArray("p.png_.svg\n"));
    const Run render = Render({"p.png_.svg"}, dir.path());
    QCOMPARE(render.Err, QByteArray());
    QCOMPARE(render.Out, QByteArray("p.png_.svg_.png\n"));
    const QImage drawn = Picture(dir.filePath("p.png_.svg_.png"));
    // An exact comparison, without the tolerance of PixelIs(). The text shows the top left pixel,
    // which is clear in the picture, as a hint and not as the place of the difference.
    QVERIFY2(SamePixels(drawn, picture), qPrintable(PixelText(drawn, 0, 0)));
    // --extract gives the same name and the same pixels.
    QVERIFY(QFile::rename(dir.filePath("p.png_.svg_.png"), dir.filePath("drawn.png")));
    // Writes to the name the render mode used, which is why the drawn picture was renamed first.
    // `drawn` was loaded before that and is still the rendered one.
    const Run extract = RunChild(QUORVIA_CONVERT, {"--extract", "p.png_.svg"}, dir.path());
    QCOMPARE(extract.Out, render.Out);
    QVERIFY(SamePixels(Picture(dir.filePath("p.png_.svg_.png")), drawn));
}

// A main() without a GUI application, so the test itself needs no display either; it still has the
// event loop that the waits and QProcess depend on.
QTEST_GUILESS_MAIN(TestRender)
#include "tst_Render.moc"
