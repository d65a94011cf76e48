// quorvia-convert end to end: real files, the real executable, no display.
#include "Base64.h"
#include "ChildProcess.h"
#include "ReferenceDocument.h"
#include "Sanitizers.h"
#include "SvgDocument.h"
#include "TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <linux/magic.h>
#include <memory>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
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

// A valid grey PNG of `rows` (each a filter byte and `width` bytes).
QByteArray PngOfRows(quint32 width, quint32 height, const QByteArray& rows)
{
    QByteArray packed(qsizetype(compressBound(uLong(rows.size()))), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
             uLong(rows.size()));
    packed.resize(qsizetype(packedSize));
    const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    return png + Chunk("IHDR", Ihdr(width, height)) + Chunk("IDAT", packed) + Chunk("IEND", {});
}

// A small valid grey PNG; `trailing` bytes after IEND give any file size wanted.
QByteArray MakePng(quint32 width, quint32 height, int trailing = 0)
{
    return PngOfRows(width, height, QByteArray(qsizetype(height) * (width + 1), '\0')) + RandomBytes(trailing);
}

// A grey PNG of noise, whose image data hardly compress: as large as its pixels.
QByteArray NoisyPng(quint32 width, quint32 height)
{
    QByteArray rows = RandomBytes(qsizetype(height) * (width + 1));
    for (qsizetype row = 0; row < rows.size(); row += width + 1)
        rows[row] = 0;
    return PngOfRows(width, height, rows);
}

// `png` with the IHDR data from byte `at` on replaced by `bytes`, its CRC made right again.
QByteArray WithIhdrBytes(QByteArray png, int at, const QByteArray& bytes)
{
    png.replace(16 + at, bytes.size(), bytes);
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)), png.data() + 29);
    return png;
}

// What the window writes for this file, built apart from the program's writer.
QByteArray WindowDocument(const QString& png, quint32 width, quint32 height)
{
    return ReferenceDocument(SvgTemplateText, width, height, ReadFile(png));
}

// In the child before it runs the tool (only async-signal-safe calls). SIGXFSZ keeps its default
// action: the tool itself must turn a write past a file size limit into a failure.
void LimitResource(int resource, rlim_t limit)
{
    const rlimit rl{limit, limit};
    setrlimit(resource, &rl);
}

// The line the tool prints for an input `name` that does not exist in `folder`.
QByteArray MissingInputLine(const QString& folder, const QString& name)
{
    return name.toUtf8() + ": Cannot open file \"" + QFile::encodeName(folder) + "/" + name.toUtf8() +
           "\". No such file or directory.\n";
}

// A folder for a batch's documents on the disk the temporary folder is on, or in memory
// (/dev/shm): the tool puts a group's documents in place differently there. Null where the
// system has no such folder in memory.
std::unique_ptr<QTemporaryDir> BatchFolder(bool inMemory)
{
    struct statfs fs;
    if (inMemory && (statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC || access("/dev/shm", W_OK) != 0))
        return nullptr;
    auto dir = inMemory ? std::make_unique<QTemporaryDir>("/dev/shm/tst_convert-XXXXXX") : std::make_unique<QTemporaryDir>();
    return dir->isValid() ? std::move(dir) : nullptr;
}

Run Convert(const QStringList& arguments, const QString& folder,
            QProcess::ProcessChannelMode channels = QProcess::SeparateChannels,
            const QString& program = QUORVIA_CONVERT, const std::function<void()>& inChild = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    return RunChild(program, arguments, folder, channels, environment, inChild);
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
    void pipeRefused();
    void fifoReadAsCatReadsIt_data();
    void fifoReadAsCatReadsIt();
    void interruptedWhileWaitingForFifo();
    void extractRefused_data();
    void extractRefused();
    void extractAccepted_data();
    void extractAccepted();
    void extractInBoundedMemory_data();
    void extractInBoundedMemory();
    void parallelKeepsArgumentOrder();
    void batchCommitsInGroups_data();
    void batchCommitsInGroups();
    void claimsHoldAcrossGroups_data();
    void claimsHoldAcrossGroups();
    void renameFailureInGroupNamesItsFile_data();
    void renameFailureInGroupNamesItsFile();
    void lowOpenFileLimitMeansFewerThreads();
    void interruptedBatchLeavesNoTemporary_data();
    void interruptedBatchLeavesNoTemporary();
    void lostOutputListIsFailure_data();
    void lostOutputListIsFailure();
    void messagesOnOneLine_data();
    void messagesOnOneLine();
    void writeFailureNamesCause_data();
    void writeFailureNamesCause();
    void fileNamesStayBytes();
    void closedStandardStream_data();
    void closedStandardStream();
    void outputLeadingBack_data();
    void outputLeadingBack();
    void namesThatBreakLines_data();
    void namesThatBreakLines();
    void longPaths();
    void infoInParallelUnderAddressSpaceLimit();
};

void TestConvert::wrapsWithHeaderSize()
{
    QTemporaryDir dir;
    struct Picture {
        QString Name;
        quint32 Width, Height;
        int Trailing;
    };
    const QList<Picture> pictures = {
        {"a.png", 7, 3, 0}, {"b.PNG", 1, 1, 5000}, {"no extension", 1234, 56, 0}, {"widest.png", 65535, 1, 0}};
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
        QCOMPARE(document, WindowDocument(dir.filePath(p.Name), p.Width, p.Height));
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
                                    << QByteArray("Unknown option '--bogus'");
    // A name that begins with "-" is one unknown option, not one per letter, with the way out.
    const QByteArray hint = ". Put '--' before the names of files that begin with '-'.\n";
    QTest::newRow("name taken for options") << QStringList{"-x.png"} << 2 << QByteArray()
                                            << "quorvia-convert: Unknown option '-x'" + hint;
    QTest::newRow("two unknown") << QStringList{"-vq.png", "--bogus", "a.png"} << 2 << QByteArray()
                                 << "quorvia-convert: Unknown options: -q, --bogus" + hint;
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
    // An empty name (an unset variable in a script) is named as such, not as the folder it
    // would complete to.
    const Run run = Convert({"ok.png", "missing.png", "notes.txt", "", "ok2.png"}, dir.path());
    // What the tool printed first: a wrong exit code alone would say nothing of why.
    QCOMPARE(run.Out, QByteArray("ok.png_.svg\nok2.png_.svg\n"));
    const QString folder = QDir(dir.path()).canonicalPath();
    QCOMPARE(QString::fromUtf8(run.Err),
             "missing.png: Cannot open file \"" + folder + "/missing.png\". No such file or directory.\n"
             "notes.txt: " + InvalidHeaderLine + "\n"
             "\"\": Cannot open file \"\". No such file or directory.\n");
    QCOMPARE(run.ExitCode, 1);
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
    // The message's own line break becomes a space; it ends in ")" so gets no full stop.
    QTest::newRow("IHDR not first") << (signature + Chunk("tEXt", "a") + ihdr)
                                    << QByteArray("This \"Portable Network Graphics\" image is not supported or it "
                                                  "might be invalid. (IHDR chunk is not the first)");
    QByteArray badCrc = signature + ihdr;
    badCrc[badCrc.size() - 1] = char(badCrc[badCrc.size() - 1] ^ 1);
    QTest::newRow("CRC wrong") << badCrc
                               << QByteArray("This \"Portable Network Graphics\" image is not valid because it "
                                             "contains invalid pieces of data (crc error)");
    QTest::newRow("IHDR of 12 bytes") << (signature + Chunk("IHDR", Ihdr(5, 5).left(12)))
                                      << QByteArray("The \"Portable Network Graphics\" image could not be loaded "
                                                    "because one of its main piece of data (ihdr) might be corrupted.");
    // Field values the reader refuses: the document would state a size nothing can show.
    const QByteArray corrupted("The \"Portable Network Graphics\" image could not be loaded because one of its main "
                               "piece of data (ihdr) might be corrupted.");
    const QByteArray tooLarge("This \"Portable Network Graphics\" image is not supported because either its width or "
                              "height exceeds the maximum size of 65535 pixels.");
    const QByteArray compression("This \"Portable Network Graphics\" image is encoded with an unknown compression "
                                 "scheme which could not be decoded.");
    const QByteArray depth("The \"Portable Network Graphics\" image could not be loaded because it uses an invalid "
                           "image bit depth.");
    const QByteArray png = MakePng(5, 5);
    QTest::newRow("width 0") << WithIhdrBytes(png, 0, QByteArray(4, '\0')) << corrupted;
    QTest::newRow("height 0") << WithIhdrBytes(png, 4, QByteArray(4, '\0')) << corrupted;
    QTest::newRow("width 4294967295") << WithIhdrBytes(png, 0, QByteArray(4, '\xff')) << tooLarge;
    QTest::newRow("height 65536") << WithIhdrBytes(png, 4, QByteArray("\0\1\0\0", 4)) << tooLarge;
    QTest::newRow("bit depth 3, grey") << WithIhdrBytes(png, 8, "\3") << depth;
    QTest::newRow("bit depth 16, palette") << WithIhdrBytes(png, 8, QByteArray("\x10\3", 2)) << depth;
    QTest::newRow("colour type 5") << WithIhdrBytes(png, 9, "\5")
                                   << QByteArray("This \"Portable Network Graphics\" image uses an unknown color type "
                                                 "which could not be decoded.");
    QTest::newRow("compression 1") << WithIhdrBytes(png, 10, "\1") << compression;
    QTest::newRow("filter 1") << WithIhdrBytes(png, 11, "\1") << compression;
    QTest::newRow("interlace 2") << WithIhdrBytes(png, 12, "\2")
                                 << QByteArray("This \"Portable Network Graphics\" image uses an unknown interlace "
                                               "scheme which could not be decoded.");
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

namespace {

const char* const NotPng = "The embedded data is not a PNG picture.";

// A document around `payload` with the template's CR LF breaks, as the window writes it.
QByteArray DocumentAround(const QByteArray& payload)
{
    return ReferenceText(SvgTemplateText, 3, 2, payload);
}

qsizetype PayloadOffset(const QByteArray& document)
{
    return document.indexOf("base64,") + 7;
}

// A valid PNG whose size leaves `remainder` bytes after the last whole Base64 group.
QByteArray PngWithRemainder(int remainder)
{
    const qsizetype base = MakePng(3, 2).size();
    return MakePng(3, 2, int((remainder - base % 3 + 3) % 3));
}

// `flat` with the character at `at` given its lowest bit: set bits beside the padding.
QByteArray WithLowBitSet(QByteArray flat, qsizetype at)
{
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    flat[at] = alphabet[alphabet.indexOf(flat[at]) | 1];
    return flat;
}

QByteArray Spread(const QByteArray& text, int every, const QByteArray& gap)
{
    QByteArray spread;
    for (qsizetype at = 0; at < text.size(); at += every)
        spread += text.mid(at, every) + gap;
    return spread;
}

} // namespace

void TestConvert::extractRefused_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("message");
    const QByteArray flat = MakePng(3, 2, 3 - int(MakePng(3, 2).size() % 3)).toBase64(); // no padding
    QVERIFY(!flat.endsWith('='));
    const qsizetype start = PayloadOffset(DocumentAround(flat));

    QTest::newRow("empty payload") << DocumentAround("") << QByteArray(NotPng);
    QTest::newRow("bytes that are not a PNG") << DocumentAround(QByteArray("just some text").toBase64())
                                              << QByteArray(NotPng);
    QTest::newRow("only the signature") << DocumentAround(QByteArray("\x89PNG\r\n\x1a\n", 8).toBase64())
                                        << QByteArray(NotPng);
    QTest::newRow("IHDR the reader refuses") << DocumentAround(MakePng(0, 2).toBase64()) << QByteArray(NotPng);
    // What decoded to 805 MB of zero bytes: refused at the first block, however long it goes on.
    QTest::newRow("8 MiB of A") << DocumentAround(QByteArray(8 << 20, 'A')) << QByteArray(NotPng);

    const QByteArray truncated = flat.left(flat.size() - 1);
    QTest::newRow("truncated last group")
        << DocumentAround(truncated)
        << QString("The embedded PNG data are %1 characters long, not a whole number of Base64 groups of 4 (the "
                   "last group begins at offset %2)")
               .arg(truncated.size())
               .arg(start + flat.size() - 4)
               .toUtf8();
    for (int remainder : {1, 2}) {
        const QByteArray padded = PngWithRemainder(remainder).toBase64();
        const qsizetype last = padded.size() - 4 + remainder; // the character before the "="
        QCOMPARE(padded.indexOf('='), last + 1);
        const QByteArray setBits = WithLowBitSet(padded, last);
        QTest::addRow("set bits before %s", remainder == 1 ? "==" : "=")
            << DocumentAround(setBits)
            << "The embedded PNG data end in a character with bits that belong to no byte (\"" + setBits.mid(last, 1) +
                   "\" at offset " + QByteArray::number(start + last) + ")";
    }
    QTest::newRow("padding in the middle") << DocumentAround(flat.left(8) + "QQ==" + flat.mid(8))
                                           << "The embedded PNG data hold a misplaced \"=\" at offset " +
                                                  QByteArray::number(start + 10) + ".";
    QTest::newRow("character outside the alphabet")
        << DocumentAround(flat.left(5) + "%" + flat.mid(5))
        << "The embedded PNG data hold a character outside the Base64 alphabet (\"%\" at offset " +
               QByteArray::number(start + 5) + ")";
    QTest::newRow("non-ASCII character")
        << DocumentAround(flat.left(6) + "\xc3\xa9" + flat.mid(6))
        << "The embedded PNG data hold a character outside the Base64 alphabet (code 195 at offset " +
               QByteArray::number(start + 6) + ")";
    QTest::newRow("form feed is no XML white space")
        << DocumentAround(flat.left(4) + "\f" + flat.mid(4))
        << "The embedded PNG data hold a character outside the Base64 alphabet (code 12 at offset " +
               QByteArray::number(start + 4) + ")";

    QByteArray twoImages = DocumentAround(flat);
    twoImages.replace("\" />", "\" />\r\n  <image href=\"other.png\"/>");
    QTest::newRow("two image elements") << twoImages << QByteArray("The document holds more than one image element.");
    QTest::newRow("second image element after a comment")
        << QByteArray(twoImages).replace("<image", "<!-- <image --><image")
        << QByteArray("The document holds more than one image element.");
    QByteArray twoPayloads = DocumentAround(flat);
    twoPayloads.replace("\" />", "\" xlink:href=\"data:image/png;base64," + flat + "\" />");
    QTest::newRow("two data addresses") << twoPayloads << QByteArray("The document holds more than one embedded PNG.");
    QTest::newRow("second image element with a prefix")
        << QByteArray(twoImages).replace("<image href", "<svg:image href")
        << QByteArray("The document holds more than one image element.");
    QTest::newRow("no image element") << ("<svg><img src=\"data:image/png;base64," + flat + "\"/></svg>\r\n")
                                      << QByteArray("The document holds no image element.");
    QTest::newRow("prefixed names that are no image")
        << ("<svg><x:images/><x:img src=\"data:image/png;base64," + flat + "\"/><ximage/><:image/></svg>\r\n")
        << QByteArray("The document holds no image element.");
    QTest::newRow("no data address") << QByteArray("<svg><image href=\"x.png\" /></svg>\r\n")
                                     << QByteArray("The document holds no embedded PNG (no \"data:image/png;base64,\" "
                                                   "found)");
    const QByteArray notClosed = "The embedded PNG is not closed (no closing quote after \"data:image/png;base64,\")";
    QTest::newRow("cut after the payload") << DocumentAround(flat).left(start + flat.size()) << notClosed;
    QTest::newRow("closing marker only before") << QByteArray("<image \" /> data:image/png;base64,QUJD") << notClosed;
    QTest::newRow("empty file") << QByteArray("") << QByteArray("The document holds no embedded PNG (no "
                                                                "\"data:image/png;base64,\" found)");
    QTest::newRow("missing file") << QByteArray() << QByteArray();
}

// A device is no file to wrap or extract from, nor is a named pipe or a device a file to write a
// document to: each run says so by name, and writes nothing.
void TestConvert::pipeRefused()
{
    QTemporaryDir dir;
    const QString folder = QDir(dir.path()).canonicalPath();
    QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("a.png_.svg")).constData(), 0600), 0);
    WriteFile(dir.filePath("a.png"), MakePng(2, 2));
    WriteFile(dir.filePath("c.png"), MakePng(2, 2));
    QVERIFY(QFile::link("/dev/null", dir.filePath("b.png")));
    QVERIFY(QFile::link("/dev/zero", dir.filePath("zero.svg")));
    QVERIFY(QFile::link("/dev/null", dir.filePath("c.png_.svg")));
    const QStringList before = Entries(dir.path());
    const QList<std::pair<QString, QString>> refused{// the file named, and the message's file
                                                     {"b.png", "open file \"b.png"},
                                                     {"zero.svg", "open file \"zero.svg"},
                                                     {"a.png", "create file \"a.png_.svg"},
                                                     {"c.png", "create file \"c.png_.svg"}};
    for (const auto& [name, what] : refused) {
        const QStringList arguments = name.endsWith(".svg") ? QStringList{"--extract", name} : QStringList{name};
        const Run run = Convert(arguments, dir.path());
        QCOMPARE(run.Out, QByteArray());
        QCOMPARE(QString::fromUtf8(run.Err),
                 name + ": Cannot " + what.left(what.indexOf('"') + 1) + folder + "/" + what.mid(what.indexOf('"') + 1) +
                     "\". Not a regular file.\n");
        QCOMPARE(run.ExitCode, 1);
    }
    QCOMPARE(Entries(dir.path()), before);
}

namespace {

// Whether the process holds the file at `path` open (links in /proc/PID/fd).
bool HoldsOpen(qint64 pid, const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QString("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

// Waits (a minute at most) until the tool has opened the FIFO at `path`.
bool OpenedByTool(QProcess& process, const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    while (!HoldsOpen(process.processId(), path)) {
        if (process.state() != QProcess::Running || timer.elapsed() > 60000)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// Writes `bytes` to the FIFO at `path`, which a reader holds open, in pieces of odd sizes with
// pauses between a few of them, as a slow program would; then closes it.
bool WriteToFifo(const QString& path, const QByteArray& bytes)
{
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int pieces[] = {1, 7, 57, 4096, 65537, 300000};
    bool written = true;
    for (qsizetype at = 0, i = 0; written && at < bytes.size(); ++i) {
        const qsizetype size = std::min<qsizetype>(pieces[i % 6], bytes.size() - at);
        written = write(fd, bytes.constData() + at, size_t(size)) == ssize_t(size);
        at += size;
        if (i % 4 == 1)
            QThread::msleep(20);
    }
    close(fd);
    return written;
}

} // namespace

void TestConvert::fifoReadAsCatReadsIt_data()
{
    QTest::addColumn<QStringList>("arguments"); // "fifo" is the named pipe; a.png and b.png pictures
    QTest::addColumn<QString>("written");       // what the FIFO's writer writes: "picture" or "document"
    QTest::addColumn<QByteArray>("out");
    // Larger than a read block, so the pipe is read in several.
    QTest::newRow("wrapped") << QStringList{"fifo"} << "picture" << QByteArray("fifo_.svg\n");
    QTest::newRow("described") << QStringList{"--info", "fifo"} << "picture"
                               << QByteArray("fifo: 1000x700, color type 0, bit depth 8, interlace method 0\n");
    QTest::newRow("extracted") << QStringList{"--extract", "fifo"} << "document" << QByteArray("fifo_.png\n");
    QTest::newRow("in a batch") << QStringList{"-j", "2", "a.png", "fifo", "b.png"} << "picture"
                                << QByteArray("a.png_.svg\nfifo_.svg\nb.png_.svg\n");
    QTest::newRow("one at a time") << QStringList{"-j", "1", "a.png", "fifo", "b.png"} << "picture"
                                   << QByteArray("a.png_.svg\nfifo_.svg\nb.png_.svg\n");
}

// A named pipe given as a file is read as `cat` reads it: the tool waits for its writer, which
// comes only once the tool has opened it, takes everything it writes, however it comes, and
// ends at the writer's end.
void TestConvert::fifoReadAsCatReadsIt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, written);
    QFETCH(QByteArray, out);
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QByteArray picture = NoisyPng(1000, 700);
    WriteFile(dir.filePath("same.png"), picture);
    WriteFile(dir.filePath("a.png"), MakePng(1, 1));
    WriteFile(dir.filePath("b.png"), MakePng(2, 2));
    QCOMPARE(Convert({"same.png"}, dir.path()).ExitCode, 0);
    const QByteArray document = ReadFile(dir.filePath("same.png_.svg"));
    QCOMPARE(document, WindowDocument(dir.filePath("same.png"), 1000, 700));

    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QUORVIA_CONVERT, arguments);
    QVERIFY(process.waitForStarted());
    QVERIFY2(OpenedByTool(process, fifo), process.readAllStandardError().constData());
    QVERIFY(WriteToFifo(fifo, written == "document" ? document : picture));
    QVERIFY(process.waitForFinished(120000));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.readAllStandardOutput(), out);
    QCOMPARE(process.exitCode(), 0);
    if (out.startsWith("fifo_.svg") || out.contains("\nfifo_.svg"))
        QCOMPARE(ReadFile(fifo + "_.svg"), document);
    if (out.startsWith("fifo_.png"))
        QCOMPARE(ReadFile(fifo + "_.png"), picture);
    if (arguments.contains("a.png"))
        QCOMPARE(ReadFile(dir.filePath("b.png_.svg")), WindowDocument(dir.filePath("b.png"), 2, 2));
}

// Waiting for a FIFO's writer is no place where a signal leaves a batch's temporaries behind.
void TestConvert::interruptedWhileWaitingForFifo()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    WriteFile(dir.filePath("a.png"), MakePng(1, 1));
    const QStringList before = Entries(dir.path());
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(QUORVIA_CONVERT, {"-j", "1", "a.png", "fifo"});
    QVERIFY(process.waitForStarted());
    QVERIFY(OpenedByTool(process, fifo));
    QCOMPARE(kill(pid_t(process.processId()), SIGTERM), 0);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), SIGTERM);
    QCOMPARE(Entries(dir.path()), before);
}

// Each refusal: its one line, exit 1, nothing written, an earlier extraction kept.
void TestConvert::extractRefused()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    const bool missing = document.isNull();
    const QString name = missing ? "absent.svg" : "doc.svg";
    if (!missing)
        WriteFile(dir.filePath(name), document);
    WriteFile(dir.filePath(name + "_.png"), "earlier");
    const QByteArray expected = missing ? "Cannot open file \"" + QFile::encodeName(QDir(dir.path()).canonicalPath()) +
                                              "/absent.svg\". No such file or directory."
                                        : message;
    const QStringList before = Entries(dir.path());
    const Run run = Convert({"--extract", name}, dir.path());
    QCOMPARE(run.Err, name.toUtf8() + ": " + expected + "\n");
    QCOMPARE(run.Out, QByteArray());
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(Entries(dir.path()), before);
    QCOMPARE(ReadFile(dir.filePath(name + "_.png")), QByteArray("earlier"));
}

void TestConvert::extractAccepted_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QByteArray>("png");
    const QByteArray png = MakePng(40, 30, 20000);
    const QByteArray ours = DocumentAround(QByteArray::fromStdString(EncodeBase64(png.data(), std::size_t(png.size()))));
    QVERIFY(ours.count("\r\n") > 300);
    QTest::newRow("our document with LF breaks") << QByteArray(ours).replace("\r\n", "\n") << png;
    QTest::newRow("our document with CR breaks") << QByteArray(ours).replace("\r\n", "\r") << png;
    QTest::newRow("LF every 10 characters") << DocumentAround(Spread(png.toBase64(), 10, "\n")) << png;
    QTest::newRow("spaces and tabs inside groups")
        << DocumentAround(" \t" + Spread(png.toBase64(), 7, " ") + "\t\r\n ") << png;
    const QByteArray padded = PngWithRemainder(1);
    QTest::newRow("line break after the padding") << DocumentAround(padded.toBase64() + "\r\n") << padded;
    QTest::newRow("single quotes") << ("<svg><image href='data:image/png;base64," + png.toBase64() + "'/></svg>")
                                   << png;
    // As Python's ElementTree writes an SVG document it has read: every element with a prefix.
    QTest::newRow("SVG namespace under a prefix")
        << ("<ns0:svg xmlns:ns0=\"http://www.w3.org/2000/svg\" xmlns:ns1=\"http://www.w3.org/1999/xlink\" "
            "width=\"40\" height=\"30\">\n  <ns0:image ns1:href=\"data:image/png;base64," +
            png.toBase64() + "\" width=\"40\" height=\"30\" />\n</ns0:svg>")
        << png;
    // Comments and CDATA sections are text: an image element or a data address there is none.
    const QByteArray image = "<image href=\"data:image/png;base64," + png.toBase64() + "\"/>";
    const QByteArray old = "<image href=\"data:image/png;base64,AAAA\"/>";
    QTest::newRow("image element in a comment") << ("<svg><!-- " + old + " -->" + image + "</svg>") << png;
    QTest::newRow("image element in a CDATA section")
        << ("<svg>" + image + "<style><![CDATA[ " + old + " ]]></style></svg>") << png;
    QTest::newRow("comment ending in --->, then the image")
        << ("<svg><!-- <image ---><!----><![CDATA[]]]]>" + image + "<!-- <image --></svg>") << png;
}

void TestConvert::extractAccepted()
{
    QFETCH(QByteArray, document);
    QFETCH(QByteArray, png);
    QTemporaryDir dir;
    WriteFile(dir.filePath("doc.svg"), document);
    const Run run = Convert({"--extract", "doc.svg"}, dir.path());
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, QByteArray("doc.svg_.png\n"));
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(ReadFile(dir.filePath("doc.svg_.png")), png);
}

void TestConvert::extractInBoundedMemory_data()
{
    QTest::addColumn<bool>("valid");
    QTest::newRow("a picture") << true;
    QTest::newRow("all A") << false;
}

// A document far larger than the memory the tool may have: it decodes as it reads.
void TestConvert::extractInBoundedMemory()
{
    SKIP_ADDRESS_SPACE_LIMIT_UNDER_ASAN();
    QFETCH(bool, valid);
    // AddressSanitizer reserves its shadow memory as the tool starts, far beyond the limit.
    if (BuiltWithAddressSanitizer)
        QSKIP("a tool built with AddressSanitizer cannot start within a 32 MiB address space");
    QTemporaryDir dir;
    const int size = 48 << 20;
    const QByteArray png = valid ? MakePng(5, 5, size) : QByteArray();
    QFile document(dir.filePath("big.svg"));
    QVERIFY(document.open(QIODevice::WriteOnly));
    const QByteArray text = DocumentAround("{payload}");
    const qsizetype at = text.indexOf("{payload}");
    document.write(text.left(at));
    if (valid)
        document.write(QByteArray::fromStdString(EncodeBase64(png.data(), std::size_t(png.size()))));
    else
        for (int written = 0; written < size; written += 1 << 20)
            document.write(QByteArray(1 << 20, 'A'));
    document.write(text.mid(at + 9));
    document.close();

    const Run run = Convert({"--extract", "big.svg"}, dir.path(), QProcess::SeparateChannels, QUORVIA_CONVERT,
                            [] { LimitResource(RLIMIT_AS, 32 << 20); });
    QCOMPARE(run.Err, valid ? QByteArray() : QByteArray("big.svg: ") + NotPng + "\n");
    QCOMPARE(run.ExitCode, valid ? 0 : 1);
    if (valid)
        QCOMPARE(ReadFile(dir.filePath("big.svg_.png")), png);
    else
        QCOMPARE(Entries(dir.path()), QStringList{"big.svg"});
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
            expected += MissingInputLine(folder, name);
            continue;
        }
        WriteFile(dir.filePath(name), MakePng(quint32(i + 1), 2, i % 5 == 0 ? 4 << 20 : i * 100));
        expected += name.toUtf8() + "_.svg\n";
    }
    // One stream, so the order of the two kinds of line can be seen too.
    const Run run = Convert(arguments, dir.path(), QProcess::MergedChannels);
    QCOMPARE(run.Out, expected); // first, as above
    QCOMPARE(run.ExitCode, 1);
    for (int i = 0; i < 60; i += 11) {
        const QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
        if (i % 7 != 3)
            QCOMPARE(ReadFile(dir.filePath(name + "_.svg")),
                     WindowDocument(dir.filePath(name), quint32(i + 1), 2));
    }
}

void TestConvert::batchCommitsInGroups_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("openFileLimit");
    for (bool inMemory : {false, true}) {
        const char* place = inMemory ? "in memory" : "on disk";
        QTest::addRow("%s, one thread, no limit", place) << inMemory << 1 << 0;
        QTest::addRow("%s, four threads, groups of 10", place) << inMemory << 4 << 40;
        // Every group flushed while the next is written, and in memory put in place by
        // whichever thread comes first.
        QTest::addRow("%s, eight threads, groups of 12", place) << inMemory << 8 << 48;
        QTest::addRow("%s, one thread, groups of 2", place) << inMemory << 1 << 8;
    }
}

// Many documents are committed in groups that fit the open-file limit: each one in place and
// whole, listed in argument order; a missing input or a document too large for the disk fails
// alone, its earlier file kept, and no temporary is left.
void TestConvert::batchCommitsInGroups()
{
    QFETCH(bool, inMemory);
    QFETCH(int, jobs);
    QFETCH(int, openFileLimit);
    const std::unique_ptr<QTemporaryDir> folderMade = BatchFolder(inMemory);
    if (!folderMade)
        QSKIP("no folder in memory here");
    QTemporaryDir& dir = *folderMade;
    QStringList arguments{"-j", QString::number(jobs)};
    QByteArray expected;
    const QString folder = QDir(dir.path()).canonicalPath();
    for (int i = 0; i < 45; ++i) {
        const QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
        arguments << name;
        if (i % 11 == 5) {
            expected += MissingInputLine(folder, name);
            continue;
        }
        const bool tooLarge = i % 13 == 7;
        WriteFile(dir.filePath(name), MakePng(quint32(i + 1), 2, tooLarge ? 1 << 20 : i * 10));
        if (tooLarge) {
            WriteFile(dir.filePath(name + "_.svg"), "earlier");
            expected += name.toUtf8() + ": Stream write error. (" + name.toUtf8() + "_.svg: File too large)\n";
        } else {
            expected += name.toUtf8() + "_.svg\n";
        }
    }
    const Run run = Convert(arguments, dir.path(), QProcess::MergedChannels, QUORVIA_CONVERT, [openFileLimit] {
        LimitResource(RLIMIT_FSIZE, 1 << 20);
        if (openFileLimit > 0)
            LimitResource(RLIMIT_NOFILE, rlim_t(openFileLimit));
    });
    QCOMPARE(run.Out, expected);
    QCOMPARE(run.ExitCode, 1);
    for (int i = 0; i < 45; ++i) {
        const QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
        if (i % 11 == 5)
            QVERIFY(!QFile::exists(dir.filePath(name + "_.svg")));
        else if (i % 13 == 7)
            QCOMPARE(ReadFile(dir.filePath(name + "_.svg")), QByteArray("earlier"));
        else
            QCOMPARE(ReadFile(dir.filePath(name + "_.svg")),
                     WindowDocument(dir.filePath(name), quint32(i + 1), 2));
    }
    QFile::remove(dir.filePath("window.svg"));
    for (const QString& entry : Entries(dir.path()))
        QVERIFY2(!entry.startsWith('.'), qPrintable(entry));
}

// A destination taken by an earlier file of the run is refused in a later group too, whichever
// thread puts the groups' documents in place: the earlier file's document stays, the later one
// is named in the message, and the files around it are written.
void TestConvert::claimsHoldAcrossGroups_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("on disk") << false;
    QTest::newRow("in memory") << true;
}

void TestConvert::claimsHoldAcrossGroups()
{
    QFETCH(bool, inMemory);
    const std::unique_ptr<QTemporaryDir> folderMade = BatchFolder(inMemory);
    if (!folderMade)
        QSKIP("no folder in memory here");
    QTemporaryDir& dir = *folderMade;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    QStringList arguments{"-j", "4"};
    QByteArray expected;
    const QByteArray folder = QFile::encodeName(QDir(dir.path()).canonicalPath());
    for (int i = 0; i < 40; ++i) {
        QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
        WriteFile(dir.filePath(name), MakePng(quint32(i + 1), 2, i * 10));
        // Groups of 10: the same files again in the second and last groups, named another way.
        if (i == 13 || i == 36) {
            const QString earlier = i == 13 ? "f02.png" : "f21.png";
            name = "sub/../" + earlier;
            expected += name.toUtf8() + ": Cannot create file \"" + folder + "/" + name.toUtf8()
                      + "_.svg\". Already written for \"" + earlier.toUtf8() + "\" in this run.\n";
        } else {
            expected += name.toUtf8() + "_.svg\n";
        }
        arguments << name;
    }
    const Run run = Convert(arguments, dir.path(), QProcess::MergedChannels, QUORVIA_CONVERT,
                            [] { LimitResource(RLIMIT_NOFILE, 40); });
    QCOMPARE(run.Out, expected);
    QCOMPARE(run.ExitCode, 1);
    for (int i : {2, 21, 39})
        QCOMPARE(ReadFile(dir.filePath(QString("f%1.png_.svg").arg(i, 2, 10, QChar('0')))),
                 WindowDocument(dir.filePath(QString("f%1.png").arg(i, 2, 10, QChar('0'))), quint32(i + 1), 2));
    QVERIFY(!QFileInfo::exists(dir.filePath("f13.png_.svg")) && !QFileInfo::exists(dir.filePath("f36.png_.svg")));
    QCOMPARE(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A document whose rename fails, in the middle of a group that the threads put in place: its
// file reports the failure, what is at its name stays, the others are in place in order, and no
// temporary is left. The name is made a folder while the tool is stopped with its document
// written and waiting for the group (a large file after it in the group holds the flush back).
void TestConvert::renameFailureInGroupNamesItsFile_data()
{
    claimsHoldAcrossGroups_data();
}

void TestConvert::renameFailureInGroupNamesItsFile()
{
    QFETCH(bool, inMemory);
    const std::unique_ptr<QTemporaryDir> folderMade = BatchFolder(inMemory);
    if (!folderMade)
        QSKIP("no folder in memory here");
    QTemporaryDir& dir = *folderMade;
    QStringList arguments{"-j", "3"};
    QByteArray expected;
    const QByteArray folder = QFile::encodeName(QDir(dir.path()).canonicalPath());
    const QStringList names{"a.png", "b.png", "x.png", "big.png", "c.png", "d.png"};
    for (const QString& name : names) {
        // In memory, where a container may have 64 MB, the large file is smaller.
        WriteFile(dir.filePath(name), MakePng(3, 2, name != "big.png" ? 5000 : inMemory ? 12 << 20 : 48 << 20));
        WriteFile(dir.filePath(name + "_.svg"), "earlier");
        arguments << name;
        expected += name == "x.png" ? "x.png: Cannot create file \"" + folder + "/x.png_.svg\". Is a directory.\n"
                                    : name.toUtf8() + "_.svg\n";
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QUORVIA_CONVERT, arguments);
    QVERIFY(process.waitForStarted());
    const auto waiting = [&] { return QDir(dir.path()).entryList({".x.png_.svg.*.tmp"}, QDir::Files | QDir::Hidden); };
    QElapsedTimer clock;
    clock.start();
    while (waiting().isEmpty() && process.state() == QProcess::Running && clock.elapsed() < 30000)
        QThread::usleep(200);
    QCOMPARE(kill(pid_t(process.processId()), SIGSTOP), 0);
    const bool caught = !waiting().isEmpty();
    if (caught) {
        QVERIFY(QFile::remove(dir.filePath("x.png_.svg")));
        QVERIFY(QDir(dir.path()).mkdir("x.png_.svg"));
        WriteFile(dir.filePath("x.png_.svg/kept"), "kept");
    }
    QCOMPARE(kill(pid_t(process.processId()), SIGCONT), 0);
    QVERIFY(process.waitForFinished(60000));
    if (!caught)
        QSKIP("the tool put the document in place before it was stopped");
    QCOMPARE(process.readAll(), expected);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(ReadFile(dir.filePath("x.png_.svg/kept")), QByteArray("kept"));
    for (const QString& name : names)
        if (name != "x.png")
            QCOMPARE(ReadFile(dir.filePath(name + "_.svg")), WindowDocument(dir.filePath(name), 3, 2));
    QCOMPARE(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
}

// More threads asked for than the open-file limit has room for: fewer run, and no file fails
// for want of one.
void TestConvert::lowOpenFileLimitMeansFewerThreads()
{
    QTemporaryDir dir;
    QStringList arguments{"-j", "15"};
    QByteArray expected;
    for (int i = 0; i < 60; ++i) {
        const QString name = QString("f%1.png").arg(i, 2, 10, QChar('0'));
        WriteFile(dir.filePath(name), MakePng(quint32(i + 1), 2, 200000));
        arguments << name;
        expected += name.toUtf8() + "_.svg\n";
    }
    const Run run = Convert(arguments, dir.path(), QProcess::MergedChannels, QUORVIA_CONVERT,
                            [] { LimitResource(RLIMIT_NOFILE, 16); });
    QCOMPARE(run.Out, expected);
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(ReadFile(dir.filePath("f37.png_.svg")),
             WindowDocument(dir.filePath("f37.png"), 38, 2));
}

void TestConvert::interruptedBatchLeavesNoTemporary_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("afterMs");
    for (int ms : {20, 50, 80, 110, 140})
        QTest::addRow("TERM, %d ms", ms) << int(SIGTERM) << ms;
    // Any other signal whose default action ends the process does the same (the safe writer's
    // own test tries each of them at each moment of a write).
    for (int signal : {SIGXCPU, SIGUSR1, SIGALRM, SIGRTMIN + 3})
        QTest::addRow("%s, 80 ms", signal >= SIGRTMIN ? "RTMIN+3" : sigabbrev_np(signal)) << signal << 80;
}

// A signal while four threads create, write and commit hundreds of documents: whatever moment
// it hits, no temporary is left, earlier documents are whole, and the tool ends by the signal.
void TestConvert::interruptedBatchLeavesNoTemporary()
{
    QFETCH(int, signal);
    QFETCH(int, afterMs);
    QTemporaryDir dir;
    QStringList arguments{"-j", "4"};
    const QByteArray png = MakePng(5, 5, 60000);
    for (int i = 0; i < 1500; ++i) {
        const QString name = QString("p%1.png").arg(i);
        WriteFile(dir.filePath(name), png);
        arguments << name;
    }
    WriteFile(dir.filePath("p7.png_.svg"), "earlier");
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QUORVIA_CONVERT, arguments);
    QVERIFY(process.waitForStarted());
    QThread::msleep(afterMs);
    QCOMPARE(kill(pid_t(process.processId()), signal), 0);
    QVERIFY(process.waitForFinished(60000));
    if (process.exitStatus() == QProcess::NormalExit)
        QSKIP("the tool finished before the signal came");
    QCOMPARE(process.exitCode(), signal);
    const QByteArray earlier = ReadFile(dir.filePath("p7.png_.svg"));
    QVERIFY(earlier == "earlier" || earlier == WindowDocument(dir.filePath("p7.png"), 5, 5));
    const QStringList hidden = QDir(dir.path()).entryList({".*.tmp"}, QDir::Files | QDir::Hidden);
    QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(' ')));
}

void TestConvert::lostOutputListIsFailure_data()
{
    QTest::addColumn<QString>("output"); // a device, "pipe", or "limit": a file past the size limit
    QTest::addColumn<QString>("option");
    QTest::newRow("full device") << "/dev/full" << "";
    QTest::newRow("pipe whose reader is gone (| head)") << "pipe" << "";
    // No document is written, so none has yet made a write past the limit fail instead of
    // ending the process.
    QTest::newRow("--info, a file past the size limit") << "limit" << "--info";
}

// Standard output that stops taking the list: every document is still written and committed,
// no temporary is left behind, and the run ends in failure, saying why.
void TestConvert::lostOutputListIsFailure()
{
    QFETCH(QString, output);
    QFETCH(QString, option);
    if (output != "pipe" && output != "limit" && !QFileInfo::exists(output))
        QSKIP("no such device here");
    QTemporaryDir dir;
    QStringList files;
    for (int i = 0; i < 40; ++i) {
        files << QString("f%1.png").arg(i);
        WriteFile(dir.filePath(files.last()), MakePng(2, 2, 20000));
    }
    QProcess process;
    process.setWorkingDirectory(dir.path());
    if (output == "pipe")
        process.setChildProcessModifier([] {
            int ends[2];
            if (pipe(ends) == 0) {
                close(ends[0]);
                dup2(ends[1], STDOUT_FILENO);
                close(ends[1]);
            }
        });
    else if (output == "limit")
        process.setChildProcessModifier([] { LimitResource(RLIMIT_FSIZE, 100); });
    if (output == "limit")
        process.setStandardOutputFile(dir.filePath("list.txt"));
    else if (output != "pipe")
        process.setStandardOutputFile(output);
    process.start(QUORVIA_CONVERT, QStringList{"-j", "4"} + (option.isEmpty() ? QStringList() : QStringList{option}) + files);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.readAllStandardError(), QByteArray("quorvia-convert: cannot write to standard output\n"));
    QCOMPARE(process.exitCode(), 1);
    for (const QString& file : option.isEmpty() ? files : QStringList())
        QVERIFY2(ReadFile(dir.filePath(file + "_.svg")).endsWith("</svg>\r\n"), qPrintable(file));
    QCOMPARE(QDir(dir.path()).entryList({".*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestConvert::messagesOnOneLine_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("line");
    const QByteArray signature("\x89PNG\r\n\x1a\n", 8);
    const QByteArray ihdr = Chunk("IHDR", Ihdr(5, 5));
    const QByteArray notFirst = "This \"Portable Network Graphics\" image is not supported or it might be invalid. "
                                "(IHDR chunk is not the first)";
    QTest::newRow("--info, IHDR not first") << "--info" << (signature + Chunk("tEXt", "a") + ihdr) << notFirst;
    QTest::newRow("wrap, IHDR not first") << "" << (signature + Chunk("tEXt", "a") + ihdr) << notFirst;
    // The second line of this one starts with a space: one space between, not two.
    QTest::newRow("--info, bad compressed data")
        << "--info" << (signature + ihdr + Chunk("IDAT", "\x78\x9c\xff\xff\xff\xff\xff\xff") + Chunk("IEND", {}))
        << QByteArray("Could not decompress the image because it contains invalid compressed data. Description: data "
                      "error (-3)");
}

// Each failure is one line that starts with its file, so scripts can grep and count them.
void TestConvert::messagesOnOneLine()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, line);
    QTemporaryDir dir;
    WriteFile(dir.filePath("bad.png"), file);
    WriteFile(dir.filePath("good.png"), MakePng(2, 2));
    QStringList arguments{"bad.png", "good.png"};
    if (!option.isEmpty())
        arguments.prepend(option);
    const Run run = Convert(arguments, dir.path());
    QCOMPARE(run.Err, "bad.png: " + line + "\n");
    QCOMPARE(run.ExitCode, 1);
    QVERIFY(run.Out.startsWith("good.png"));
}

void TestConvert::writeFailureNamesCause_data()
{
    QTest::addColumn<bool>("extract");
    QTest::newRow("wrap") << false;
    QTest::newRow("extract") << true;
}

// A disk that fills up (here a file size limit, which fails the write as a full disk does):
// the fixed text, then the file written and the system's reason; the earlier file stays.
void TestConvert::writeFailureNamesCause()
{
    QFETCH(bool, extract);
    QTemporaryDir dir;
    const QByteArray png = MakePng(3, 3, 3 << 20);
    WriteFile(dir.filePath("a.png"), png);
    QString input = "a.png";
    if (extract) {
        QCOMPARE(Convert({"a.png"}, dir.path()).ExitCode, 0);
        input = "a.png_.svg";
    }
    const QString output = input + (extract ? "_.png" : "_.svg");
    WriteFile(dir.filePath(output), "earlier");
    const QStringList before = Entries(dir.path());
    const QStringList arguments = extract ? QStringList{"--extract", input} : QStringList{input};
    const Run run = Convert(arguments, dir.path(), QProcess::SeparateChannels, QUORVIA_CONVERT,
                            [] { LimitResource(RLIMIT_FSIZE, 1 << 20); });
    QCOMPARE(QString::fromUtf8(run.Err), input + ": Stream write error. (" + output + ": File too large)\n");
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray());
    QCOMPARE(ReadFile(dir.filePath(output)), QByteArray("earlier"));
    QCOMPARE(Entries(dir.path()), before);
}

// A name that is not UTF-8 reaches the file system and the output list byte for byte.
// QProcess would re-encode such a name, so a shell makes and checks it.
void TestConvert::fileNamesStayBytes()
{
    QTemporaryDir dir;
    WriteFile(dir.filePath("a.png"), MakePng(3, 2));
    const QString script = "name=$(printf 'caf\\351 \\377.png') && cp a.png \"$name\" && \"$0\" \"$name\" && "
                           "test -f \"${name}_.svg\" && \"$0\" --extract \"${name}_.svg\" && "
                           "cmp -s a.png \"${name}_.svg_.png\"";
    const Run run = Convert({"-c", script, QUORVIA_CONVERT}, dir.path(), QProcess::SeparateChannels, "/bin/sh");
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, QByteArray("caf\xe9 \xff.png_.svg\ncaf\xe9 \xff.png_.svg_.png\n"));
    QCOMPARE(run.ExitCode, 0);
}

void TestConvert::closedStandardStream_data()
{
    QTest::addColumn<int>("closed");
    QTest::addColumn<QString>("mode");
    for (int fd : {0, 1, 2})
        for (const char* mode : {"wrap", "--extract", "--info"})
            QTest::addRow("%s closed, %s", fd == 0 ? "input" : fd == 1 ? "output" : "error", mode) << fd << mode;
}

// A stream closed when the tool starts is no place for the next file it opens: every file
// written is exactly its own, whatever the tool prints meanwhile; a closed standard output is
// still a lost list.
void TestConvert::closedStandardStream()
{
    QFETCH(int, closed);
    QFETCH(QString, mode);
    QTemporaryDir dir;
    QList<QByteArray> pictures;
    for (int k = 0; k < 3; ++k)
        pictures << MakePng(quint32(k + 2), 3, 3000 * k);
    QList<QByteArray> documents;
    for (int k = 0; k < 3; ++k) {
        WriteFile(dir.filePath("sample.png"), pictures[k]);
        documents << WindowDocument(dir.filePath("sample.png"), quint32(k + 2), 3);
    }
    const bool extract = mode == "--extract";
    QStringList files;
    for (int i = 0; i < 400; ++i) {
        // Some fail, so that messages are printed while files are open.
        files << (i % 50 == 7 ? QString("missing%1.png").arg(i) : QString("f%1.png").arg(i));
        if (!files.last().startsWith("missing"))
            WriteFile(dir.filePath(files.last() + (extract ? "_.svg" : "")), (extract ? documents : pictures)[i % 3]);
        if (extract)
            files.last() += "_.svg";
    }
    QStringList arguments{"-j", "4"};
    if (mode != "wrap")
        arguments << mode;
    // A low open-file limit makes small groups: lines are printed while later files are open.
    const Run run = Convert(arguments + files, dir.path(), QProcess::SeparateChannels, QUORVIA_CONVERT, [closed] {
        close(closed);
        LimitResource(RLIMIT_NOFILE, 64);
    });
    QCOMPARE(run.ExitCode, 1);
    if (closed != 1)
        QCOMPARE(run.Out.count('\n'), 392);
    if (closed != 2)
        QCOMPARE(run.Err.count('\n'), 8 + (closed == 1));
    if (closed == 1)
        QVERIFY(run.Err.endsWith("quorvia-convert: cannot write to standard output\n"));
    for (int i = 0; i < files.size(); ++i) {
        if (files[i].startsWith("missing") || mode == "--info")
            continue;
        const QByteArray expected = extract ? pictures[i % 3] : documents[i % 3];
        QVERIFY2(ReadFile(dir.filePath(files[i] + (extract ? "_.png" : "_.svg"))) == expected, qPrintable(files[i]));
        QVERIFY2(ReadFile(dir.filePath(files[i])) == (extract ? documents : pictures)[i % 3], qPrintable(files[i]));
    }
    QCOMPARE(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestConvert::outputLeadingBack_data()
{
    // Each row: how the folder is made (a shell script run there), the arguments, what the tool
    // prints on each stream ("@" for the folder), and the file that must hold the input's bytes.
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QByteArray itself = "a.png: Cannot create file \"@/a.png_.svg\". It is the input file itself.\n";
    QTest::newRow("link to the input") << "ln -s a.png a.png_.svg" << QStringList{"a.png"} << QByteArray() << itself;
    QTest::newRow("chain of links, one absolute") << "ln -s \"$PWD/a.png\" l1 && ln -s l1 a.png_.svg"
                                                  << QStringList{"a.png"} << QByteArray() << itself;
    QTest::newRow("link into another folder and back")
        << "mkdir sub && ln -s ../a.png sub/l && ln -s sub/l a.png_.svg" << QStringList{"a.png"} << QByteArray()
        << itself;
    QTest::newRow("hard link to the input") << "ln a.png a.png_.svg" << QStringList{"a.png"} << QByteArray()
                                            << itself;
    QTest::newRow("in a batch") << "ln -s a.png a.png_.svg" << QStringList{"b.png", "a.png", "c.png"}
                                << QByteArray("b.png_.svg\nc.png_.svg\n") << itself;
    QTest::newRow("--extract, link to the document")
        << "\"$0\" a.png >/dev/null && mv a.png_.svg x.svg && ln -s x.svg x.svg_.png" << QStringList{"--extract", "x.svg"}
        << QByteArray()
        << QByteArray("x.svg: Cannot create file \"@/x.svg_.png\". It is the input file itself.\n");
    const QByteArray again = "b.png: Cannot create file \"@/b.png_.svg\". Already written for \"a.png\" in this run.\n";
    QTest::newRow("two outputs linked to one missing file")
        << "ln -s x.svg a.png_.svg && ln -s x.svg b.png_.svg" << QStringList{"a.png", "b.png", "c.png"}
        << QByteArray("a.png_.svg\nc.png_.svg\n") << again;
    QTest::newRow("two outputs linked to one existing file")
        << "echo earlier > x.svg && ln -s x.svg a.png_.svg && ln -s \"$PWD/x.svg\" b.png_.svg"
        << QStringList{"a.png", "b.png"} << QByteArray("a.png_.svg\n") << again;
    QTest::newRow("the same file twice, named two ways")
        << "mkdir sub" << QStringList{"a.png", "sub/../a.png"} << QByteArray("a.png_.svg\n")
        << QByteArray("sub/../a.png: Cannot create file \"@/sub/../a.png_.svg\". Already written for \"a.png\" in "
                      "this run.\n");
    QTest::newRow("--extract, two outputs linked to one file")
        << "cp a.png x && \"$0\" a.png b.png >/dev/null && ln -s x.png a.png_.svg_.png && ln -s x.png b.png_.svg_.png"
        << QStringList{"--extract", "a.png_.svg", "b.png_.svg"} << QByteArray("a.png_.svg_.png\n")
        << QByteArray("b.png_.svg: Cannot create file \"@/b.png_.svg_.png\". Already written for \"a.png_.svg\" in "
                      "this run.\n");
}

// An output that leads back to the input would replace the picture by its own wrapper, and
// one that leads to an earlier output of the run would replace that: both are refused, before
// anything is written, and the rest of the run goes on.
void TestConvert::outputLeadingBack()
{
    QFETCH(QString, setUp);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    const QByteArray png = MakePng(3, 3);
    for (const char* name : {"a.png", "b.png", "c.png"})
        WriteFile(dir.filePath(name), png);
    QCOMPARE(Convert({"-c", setUp, QUORVIA_CONVERT}, dir.path(), QProcess::SeparateChannels, "/bin/sh").ExitCode, 0);
    const Run run = Convert(arguments, dir.path());
    QCOMPARE(run.Out, out);
    QCOMPARE(run.Err, err.replace("@", QFile::encodeName(QDir(dir.path()).canonicalPath())));
    QCOMPARE(run.ExitCode, 1);
    for (const char* name : {"a.png", "b.png", "c.png"})
        QCOMPARE(ReadFile(dir.filePath(name)), png);
    if (QFileInfo::exists(dir.filePath("x.svg")))
        QVERIFY(ReadFile(dir.filePath("x.svg")).endsWith("</svg>\r\n"));
    if (QFileInfo::exists(dir.filePath("x.png")))
        QCOMPARE(ReadFile(dir.filePath("x.png")), png);
    QCOMPARE(QDir(dir.path()).entryList({".*"}, QDir::Files | QDir::Hidden), QStringList());
}

void TestConvert::namesThatBreakLines_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QByteArray refused = "\"bad\\nname.png\": Cannot open file \"@/bad\\nname.png\". No such file or directory.\n";
    QTest::newRow("quoted") << QStringList{}
                            << QByteArray("\"new\\nline.png_.svg\"\n\"tab\\there.png_.svg\"\n"
                                          "\"quote\\\" back\\\\slash\\033.png_.svg\"\nplain \xe4\xb8\xad.png_.svg\n")
                            << refused;
    const QList<QByteArray> names{"new\nline.png", "tab\there.png", "quote\" back\\slash\033.png", "plain \xe4\xb8\xad.png"};
    QByteArray listed, described;
    for (const QByteArray& name : names) {
        listed += name + "_.svg" + '\0';
        described += name + ": 3x2, color type 0, bit depth 8, interlace method 0" + '\0';
    }
    QTest::newRow("--null") << QStringList{"--null"} << listed << refused;
    QTest::newRow("-0 --info") << QStringList{"-0", "--info"} << described << refused;
}

// A name holding a line break, a tab, a quote, a backslash or another control character
// neither splits nor garbles a line: quoted with C escapes, as git does (UTF-8 text stays
// as it is), or, with --null, as it is and ended by NUL. Messages quote it likewise.
void TestConvert::namesThatBreakLines()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QTemporaryDir dir;
    const QStringList names{"new\nline.png", "tab\there.png", "quote\" back\\slash\x1b.png", "plain 中.png"};
    for (const QString& name : names)
        WriteFile(dir.filePath(name), MakePng(3, 2));
    const Run run = Convert(options + QStringList{"-j", "2"} + names.mid(0, 2) + QStringList{"bad\nname.png"} +
                                names.mid(2),
                            dir.path());
    QCOMPARE(run.Out, out);
    QCOMPARE(run.Err, err.replace("@", QFile::encodeName(QDir(dir.path()).canonicalPath())));
    QCOMPARE(run.ExitCode, 1);
}

// Paths beyond the classic Windows limit of 260 characters, relative and absolute: the
// document, its temporary and the extracted picture all live there.
void TestConvert::longPaths()
{
    QTemporaryDir dir;
    const QString deep = QString(120, 'd') + "/" + QString(120, 'e');
    QVERIFY(QDir(dir.path()).mkpath(deep));
    const QByteArray png = MakePng(4, 3, 5000);
    WriteFile(dir.filePath(deep + "/a.png"), png);
    WriteFile(dir.filePath(deep + "/b.png"), png);
    const QString absolute = dir.filePath(deep + "/b.png");
    const Run run = Convert({deep + "/a.png", absolute}, dir.path());
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.Out, (deep + "/a.png_.svg\n" + absolute + "_.svg\n").toUtf8());
    QCOMPARE(run.ExitCode, 0);
    const Run extracted = Convert({"--extract", deep + "/a.png_.svg"}, dir.path());
    QCOMPARE(extracted.Err, QByteArray());
    QCOMPARE(extracted.ExitCode, 0);
    QCOMPARE(ReadFile(dir.filePath(deep + "/a.png_.svg_.png")), png);
    QCOMPARE(ReadFile(dir.filePath(deep + "/b.png_.svg")), ReadFile(dir.filePath(deep + "/a.png_.svg")));
    QCOMPARE(Entries(dir.filePath(deep)), (QStringList{"a.png", "a.png_.svg", "a.png_.svg_.png", "b.png", "b.png_.svg"}));
}

// Under an address-space limit that holds one of these pictures decoded but not two, eight at a
// time decode every one, as one at a time does: they wait for each other, not fail.
void TestConvert::infoInParallelUnderAddressSpaceLimit()
{
    SKIP_ADDRESS_SPACE_LIMIT_UNDER_ASAN();
    QTemporaryDir dir;
    WriteFile(dir.filePath("big.png"), MakePng(6000, 6000)); // 144 MB decoded
    const QStringList pictures(8, "big.png");
    const QByteArray line = "big.png: 6000x6000, color type 0, bit depth 8, interlace method 0\n";
    for (const char* jobs : {"1", "8"}) {
        const Run run = Convert(QStringList{"--info", "-j", jobs} + pictures, dir.path(), QProcess::SeparateChannels,
                                QUORVIA_CONVERT, [] { LimitResource(RLIMIT_AS, 420 << 20); });
        QCOMPARE(run.Err, QByteArray());
        QCOMPARE(run.Out, line.repeated(8));
        QCOMPARE(run.ExitCode, 0);
    }
}

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_Convert.moc"
