// quorvia-convert --info end to end: the real executable on files made here.
#include "PngErrors.h"
#include "PngFiles.h"

#include <QProcess>
#include <QtTest>

namespace {

// Starts the converter as a separate process on small files written to a temporary folder and
// compares its exit code and output text exactly. Info() does the running and hands back a Run;
// the table-driven test covers one file at a time with the two channels apart, while the last test
// merges them to see the order of lines across several files.
struct Run {
    // Stays -1 when the process does not start, crashes or times out, which matches no expected
    // code.
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

Run Info(const QStringList& files, const QString& folder, QProcess::ProcessChannelMode channels = QProcess::SeparateChannels)
{
    QProcess process;
    // Files are passed by bare name and resolved here, so the output can be compared without the
    // temporary path.
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(channels);
    process.start(QUORVIA_CONVERT, QStringList{"--info"} + files);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.ExitCode = process.exitCode();
    run.Out = process.readAllStandardOutput();
    // Empty under MergedChannels, where error text arrives in Out.
    run.Err = process.readAllStandardError();
    return run;
}

} // namespace

class TestInfo : public QObject {
    Q_OBJECT

private slots:
    void oneFile_data();
    void oneFile();
    void mixedFilesKeepTheirOrder();
};

void TestInfo::oneFile_data()
{
    // In the expected texts "F:" stands for the file name and "DIR/F" for its full path; oneFile()
    // fills them in.
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    // Adam7 splits three pixels in a row into three one-pixel passes, each a filter byte 0 and a
    // sample: x = 0, then 2, then 1. The length 6 is given because the data contain zero bytes.
    const QByteArray interlaced = Signature + Ihdr(3, 1, 8, 0, 0, 0, 1)
                                + Chunk("IDAT", Zlib(QByteArray("\0\x10\0\x20\0\x30", 6))) + Chunk("IEND", {});
    // The header is intact and only the IDAT checksum is wrong, so the expected failure shows that
    // more than the header is examined.
    const QByteArray crcError = Signature + Ihdr(2, 2) + WithBadCrc(Chunk("IDAT", Zlib(RawRgb2x2()))) + Chunk("IEND", {});
    const QByteArray notFirst = Signature + Chunk("tEXt", "a\0b") + Ihdr(2, 2);

    QTest::newRow("valid") << ValidRgb2x2() << QByteArray("F: 2x2, color type 2, bit depth 8, interlace method 0\n")
                           << QByteArray() << 0;
    QTest::newRow("interlaced grey") << interlaced << QByteArray("F: 3x1, color type 0, bit depth 8, interlace method 1\n")
                                     << QByteArray() << 0;
    // Ends in ")", so no full stop is added.
    QTest::newRow("crc error") << crcError << QByteArray()
                               << QByteArray("F: " + QByteArray(PngErrorMessage(PngError::CrcError)) + "\n") << 1;
    // The message's own line break becomes a space: one line per failure.
    QTest::newRow("line break") << notFirst << QByteArray()
                                << QByteArray("F: This \"Portable Network Graphics\" image is not supported or it might be "
                                              "invalid. (IHDR chunk is not the first)\n")
                                << 1;
    QTest::newRow("signature") << QByteArray("not a png") << QByteArray()
                               << QByteArray("F: " + QByteArray(PngErrorMessage(PngError::InvalidSignature)) + ".\n") << 1;
    QTest::newRow("missing") << QByteArray() << QByteArray()
                             << QByteArray("F: Cannot open file \"DIR/F\". No such file or directory.\n") << 1;
}

void TestInfo::oneFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = "picture.png";
    if (!bytes.isEmpty())
        WriteFile(dir, name, bytes);
    const Run run = Info({name}, dir.path());
    QCOMPARE(run.ExitCode, exitCode);
    // Every "F:" is replaced, so expected texts must not contain it elsewhere; "F: 2x2" becomes
    // "picture.png: 2x2".
    QCOMPARE(run.Out, QByteArray(out).replace("F:", name.toUtf8() + ":"));
    QCOMPARE(run.Err, QByteArray(err).replace("DIR/F", dir.filePath(name).toUtf8()).replace("F:", name.toUtf8() + ":"));
}

void TestInfo::mixedFilesKeepTheirOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir, "a.png", ValidRgb2x2());
    // A signature and header suffice, as the width of 70000 is refused before any image data are
    // missed.
    WriteFile(dir, "b.png", Signature + Ihdr(70000, 5));
    WriteFile(dir, "c.png", ValidRgb2x2());
    // With one merged channel, b's error lands between the other lines only if the program has
    // pushed out a's line before writing it.
    const Run run = Info({"a.png", "b.png", "c.png"}, dir.path(), QProcess::MergedChannels);
    // One failing file makes the exit code 1, yet c.png after it is still reported.
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray("a.png: 2x2, color type 2, bit depth 8, interlace method 0\n"
                                 "b.png: " + QByteArray(PngErrorMessage(PngError::SizeExceeded)) + "\n"
                                 "c.png: 2x2, color type 2, bit depth 8, interlace method 0\n"));
}

QTEST_APPLESS_MAIN(TestInfo)
#include "tst_info.moc"
