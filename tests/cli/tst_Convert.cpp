// quorvia-convert end to end: real files, the real executable, no display.
#include "ChildProcess.h"
#include "SvgDocument.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <zlib.h>

namespace {

const char* const InvalidHeaderLine =
    "The file being read is not a valid \"Portable Network Graphics\" image because it contains an invalid header. "
    "This file may be corrupted, try obtaining it again.";

QByteArray Chunk(const char* type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    const QByteArray body = QByteArray(type, 4) + data;
    chunk += body;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))), crc.data());
    return chunk + crc;
}

QByteArray Ihdr(quint32 width, quint32 height)
{
    QByteArray data(13, '\0');
    qToBigEndian(width, data.data());
    qToBigEndian(height, data.data() + 4);
    data[8] = 8; // bit depth; colour type 0 (grey), no interlace
    return data;
}

// A small valid grey PNG; `trailing` bytes after IEND give any file size wanted.
QByteArray MakePng(quint32 width, quint32 height, int trailing = 0)
{
    const QByteArray rows(qsizetype(height) * (width + 1), '\0');
    QByteArray packed(qsizetype(compressBound(uLong(rows.size()))), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    packed.resize(qsizetype(packedSize));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png += Chunk("IHDR", Ihdr(width, height)) + Chunk("IDAT", packed) + Chunk("IEND", {});
    return png + RandomBytes(trailing);
}

// What the window writes for this file: the text functions, not the streaming path.
QByteArray WindowDocument(const QString& png, quint32 width, quint32 height, const QString& scratch)
{
    SaveSvgFile(BuildSvgText(SvgTemplateText, width, height, FileToBase64(Str(png))), Str(scratch));
    return ReadFile(scratch);
}

Run Convert(const QStringList& arguments, const QString& folder,
            QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return RunChild(QUORVIA_CONVERT, arguments, folder, channels, environment);
}

} // namespace

class TestConvert : public QObject {
    Q_OBJECT

private slots:
    void wrapsWithHeaderSize();
    void usage_data();
    void usage();
    void failuresReportedOthersConverted();
    void headerRefused_data();
    void headerRefused();
    void extractRoundTrip();
    void extractEmptyPayload();
    void extractRefused_data();
    void extractRefused();
    void parallelKeepsArgumentOrder();
    void lostOutputListIsFailure();
};

void TestConvert::wrapsWithHeaderSize()
{
    QTemporaryDir dir;
    struct Picture {
        QString Name;
        quint32 Width, Height;
        int Trailing;
    };
    const QList<Picture> pictures = {{"a.png", 7, 3, 0}, {"b.PNG", 1, 1, 5000}, {"no extension", 1234, 56, 0}};
    QStringList arguments;
    QByteArray expectedOut;
    for (const Picture& p : pictures) {
        WriteFile(dir.filePath(p.Name), MakePng(p.Width, p.Height, p.Trailing));
        arguments << p.Name;
        expectedOut += (p.Name + "_.svg\n").toUtf8();
    }
    const Run run = Convert(arguments, dir.path());
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, expectedOut);
    QCOMPARE(run.ExitCode, 0);
    for (const Picture& p : pictures) {
        const QByteArray document = ReadFile(dir.filePath(p.Name + "_.svg"));
        QCOMPARE(document, WindowDocument(dir.filePath(p.Name), p.Width, p.Height, dir.filePath("window.svg")));
        QVERIFY(document.contains(QString("viewBox=\"0 0 %1 %2\"").arg(p.Width).arg(p.Height).toUtf8()));
    }
}

void TestConvert::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");     // exact
    QTest::addColumn<QByteArray>("errHas");  // contained
    QTest::newRow("no files") << QStringList{} << 2 << QByteArray() << QByteArray("no FILE given");
    QTest::newRow("only -j") << QStringList{"-j", "3"} << 2 << QByteArray() << QByteArray("no FILE given");
    QTest::newRow("unknown option") << QStringList{"--bogus", "a.png"} << 2 << QByteArray()
                                    << QByteArray("Unknown option 'bogus'");
    QTest::newRow("-j 0") << QStringList{"-j", "0", "a.png"} << 2 << QByteArray() << QByteArray("\"0\"");
    QTest::newRow("-j word") << QStringList{"-j", "many", "a.png"} << 2 << QByteArray() << QByteArray("\"many\"");
    QTest::newRow("--jobs negative") << QStringList{"--jobs=-2", "a.png"} << 2 << QByteArray() << QByteArray("\"-2\"");
    QTest::newRow("-j without value") << QStringList{"-j"} << 2 << QByteArray() << QByteArray("Missing value");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("1.01\n") << QByteArray();
    QTest::newRow("-j 2") << QStringList{"-j", "2", "a.png"} << 0 << QByteArray("a.png_.svg\n") << QByteArray();
    QTest::newRow("--jobs=64") << QStringList{"--jobs=64", "a.png"} << 0 << QByteArray("a.png_.svg\n") << QByteArray();
    QTest::newRow("after --") << QStringList{"--", "-a.png"} << 0 << QByteArray("-a.png_.svg\n") << QByteArray();
}

void TestConvert::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errHas);
    QTemporaryDir dir;
    WriteFile(dir.filePath("a.png"), MakePng(2, 2));
    WriteFile(dir.filePath("-a.png"), MakePng(2, 2));
    const Run run = Convert(arguments, dir.path());
    QCOMPARE(run.ExitCode, exitCode);
    QCOMPARE(run.Out, out);
    QVERIFY2(run.Err.contains(errHas), run.Err.constData());
    if (errHas.isEmpty())
        QCOMPARE(run.Err, QByteArray());
}

void TestConvert::failuresReportedOthersConverted()
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("ok.png"), MakePng(3, 3));
    WriteFile(dir.filePath("ok2.png"), MakePng(4, 4));
    WriteFile(dir.filePath("notes.txt"), "just some text\n");
    const Run run = Convert({"ok.png", "missing.png", "notes.txt", "ok2.png"}, dir.path());
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray("ok.png_.svg\nok2.png_.svg\n"));
    const QString folder = QDir(dir.path()).canonicalPath();
    QCOMPARE(QString::fromUtf8(run.Err),
             "missing.png: Cannot open file \"" + folder + "/missing.png\". No such file or directory.\n"
             "notes.txt: " + InvalidHeaderLine + "\n");
    QCOMPARE(Entries(dir.path()), (QStringList{"notes.txt", "ok.png", "ok.png_.svg", "ok2.png", "ok2.png_.svg"}));
}

void TestConvert::headerRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("message");
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    const QByteArray ihdr = Chunk("IHDR", Ihdr(5, 5));
    QTest::newRow("empty file") << QByteArray() << QByteArray(InvalidHeaderLine);
    QTest::newRow("signature wrong") << ("\x89PNG\r\n\x1a\r" + ihdr) << QByteArray(InvalidHeaderLine);
    // The message's own line break reaches the terminal as one; it ends in ")" so gets no full stop.
    QTest::newRow("IHDR not first") << (signature + Chunk("tEXt", "a") + ihdr)
                                    << QByteArray("This \"Portable Network Graphics\" image is not supported or it "
                                                  "might be invalid.\n(IHDR chunk is not the first)");
    QByteArray badCrc = signature + ihdr;
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 1);
    QTest::newRow("CRC wrong") << badCrc
                               << QByteArray("This \"Portable Network Graphics\" image is not valid because it "
                                             "contains invalid pieces of data (crc error)");
    QTest::newRow("IHDR of 12 bytes") << (signature + Chunk("IHDR", Ihdr(5, 5).left(12)))
                                      << QByteArray("The \"Portable Network Graphics\" image could not be loaded "
                                                    "because one of its main piece of data (ihdr) might be corrupted.");
}

void TestConvert::headerRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    WriteFile(dir.filePath("bad.png"), file);
    WriteFile(dir.filePath("bad.png_.svg"), "earlier");
    const Run run = Convert({"bad.png"}, dir.path());
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray());
    QCOMPARE(run.Err, "bad.png: " + message + "\n");
    QCOMPARE(ReadFile(dir.filePath("bad.png_.svg")), QByteArray("earlier"));
    QCOMPARE(Entries(dir.path()), (QStringList{"bad.png", "bad.png_.svg"}));
}

void TestConvert::extractRoundTrip()
{
    QTemporaryDir dir;
    QStringList pictures;
    QStringList documents;
    QByteArray expectedOut;
    // File sizes around the line boundaries, a multiple of 57 among them, and one of several blocks.
    const QByteArray smallest = MakePng(1, 1);
    const int sizes[] = {int(smallest.size()), 57 * 2, 57 * 3 + 1, 57 * 3 + 2, 3 << 20};
    for (int size : sizes) {
        const QString name = QString("p%1.png").arg(size);
        WriteFile(dir.filePath(name), MakePng(1, 1, size - int(smallest.size())));
        QCOMPARE(QFileInfo(dir.filePath(name)).size(), size);
        pictures << name;
        documents << name + "_.svg";
        expectedOut += (name + "_.svg_.png\n").toUtf8();
    }
    QCOMPARE(Convert(pictures, dir.path()).ExitCode, 0);
    const Run run = Convert(QStringList{"--extract"} + documents, dir.path());
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, expectedOut);
    QCOMPARE(run.ExitCode, 0);
    for (const QString& name : pictures)
        QCOMPARE(ReadFile(dir.filePath(name + "_.svg_.png")), ReadFile(dir.filePath(name)));
}

void TestConvert::extractEmptyPayload()
{
    QTemporaryDir dir;
    SaveSvgFile(BuildSvgText(SvgTemplateText, 0, 0, ""), Str(dir.filePath("empty.svg")));
    const Run run = Convert({"--extract", "empty.svg"}, dir.path());
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.Out, QByteArray("empty.svg_.png\n"));
    QCOMPARE(QFileInfo(dir.filePath("empty.svg_.png")).size(), 0);
}

void TestConvert::extractRefused_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("no start marker") << QByteArray("<svg><image href=\"x.png\" /></svg>\r\n")
                                     << QByteArray("The document holds no embedded PNG (no \"data:image/png;base64,\" "
                                                   "found)");
    QTest::newRow("no stop marker") << QByteArray("<image href=\"data:image/png;base64,QUJD\"/>\r\n")
                                    << QByteArray("The embedded PNG is not closed (no \"\\\" />\" after "
                                                  "\"data:image/png;base64,\")");
    QTest::newRow("stop only before start") << QByteArray("\" /> data:image/png;base64,QUJD")
                                            << QByteArray("The embedded PNG is not closed (no \"\\\" />\" after "
                                                          "\"data:image/png;base64,\")");
    QTest::newRow("lone LF in payload") << QByteArray("href=\"data:image/png;base64,QU\nJDQUJ\" />")
                                        << QByteArray("The embedded PNG data hold a character outside the Base64 "
                                                      "alphabet (code 10 at offset 2)");
    QTest::newRow("incomplete group") << QByteArray("href=\"data:image/png;base64,QUJDQ\" />")
                                      << QByteArray("The embedded PNG data are 5 characters long, not a whole number "
                                                    "of Base64 groups of 4.");
    QTest::newRow("foreign character") << QByteArray("href=\"data:image/png;base64,QU%D\" />")
                                       << QByteArray("The embedded PNG data hold a character outside the Base64 "
                                                     "alphabet (\"%\" at offset 2)");
    QTest::newRow("missing file") << QByteArray() << QByteArray();
}

void TestConvert::extractRefused()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    const QString name = document.isEmpty() ? "absent.svg" : "doc.svg";
    if (!document.isEmpty())
        WriteFile(dir.filePath(name), document);
    const QByteArray expected = document.isEmpty()
        ? "Cannot open file \"" + QFile::encodeName(QDir(dir.path()).canonicalPath()) +
              "/absent.svg\". No such file or directory."
        : message;
    const QStringList before = Entries(dir.path());
    const Run run = Convert({"--extract", name}, dir.path());
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray());
    QCOMPARE(run.Err, name.toUtf8() + ": " + expected + "\n");
    QCOMPARE(Entries(dir.path()), before);
}

void TestConvert::parallelKeepsArgumentOrder()
{
    QTemporaryDir dir;
    QStringList arguments{"-j", "8"};
    QByteArray expected;
    const QString folder = QDir(dir.path()).canonicalPath();
    for (int i = 0; i < 60; ++i) {
        const QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
        arguments << name;
        if (i % 7 == 3) {
            // Missing: fails at once, while the large files around it take longer.
            expected += name.toUtf8() + ": Cannot open file \"" + QFile::encodeName(folder) + "/" + name.toUtf8() +
                        "\". No such file or directory.\n";
            continue;
        }
        WriteFile(dir.filePath(name), MakePng(quint32(i + 1), 2, i % 5 == 0 ? 4 << 20 : i * 100));
        expected += name.toUtf8() + "_.svg\n";
    }
    // One stream, so the order of the two kinds of line can be seen too.
    const Run run = Convert(arguments, dir.path(), QProcess::MergedChannels);
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, expected);
    for (int i = 0; i < 60; i += 11) {
        const QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
        if (i % 7 != 3)
            QCOMPARE(ReadFile(dir.filePath(name + "_.svg")),
                     WindowDocument(dir.filePath(name), quint32(i + 1), 2, dir.filePath("window.svg")));
    }
}

void TestConvert::lostOutputListIsFailure()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("no /dev/full here");
    QTemporaryDir dir;
    WriteFile(dir.filePath("a.png"), MakePng(2, 2));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setStandardOutputFile("/dev/full");
    process.start(QUORVIA_CONVERT, {"a.png"});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(process.readAllStandardError(), QByteArray("quorvia-convert: cannot write to standard output\n"));
    QVERIFY(ReadFile(dir.filePath("a.png_.svg")).startsWith("<?xml"));
}

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_Convert.moc"
