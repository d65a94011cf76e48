// quorvia-convert --info end to end: the real executable on files made here.
#include "ChildProcess.h"
#include "PngErrors.h"
#include "PngFiles.h"
#include "Sanitizers.h"

#include <QtTest>

#include <sys/resource.h>

namespace {

// The wrapper's words come before the executable, so the wrapper becomes the program that is
// started and gets the real command as its arguments. With an empty wrapper the executable itself
// is first.
Run Info(const QStringList& files, const QString& folder, QProcess::ProcessChannelMode channels = QProcess::SeparateChannels,
         const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
         const QStringList& wrapper = {})
{
    const QStringList command = wrapper + QStringList{QUORVIA_CONVERT, "--info"} + files;
    return RunChild(command.first(), command.mid(1), folder, channels, environment);
}

QProcessEnvironment WithBudget(int mebibytes)
{
    // A copy of this process's environment with one variable added, so the child still finds
    // everything else it needs.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QUORVIA_MEMORY_BUDGET_MB", QString::number(mebibytes));
    return environment;
}

// A grey 4000x3000 picture: 48 MB decoded, a few hundred bytes on disk.
QByteArray LargeGrey()
{
    constexpr int Width = 4000, Height = 3000;
    // Each row is a filter byte and 4000 samples, hence Width + 1. All bytes are zero, which means
    // filter type 0 and black, and compresses to almost nothing.
    return Signature + Ihdr(Width, Height, 8, 0) + Chunk("IDAT", Zlib(QByteArray((Width + 1) * Height, '\0')))
         + Chunk("IEND", {});
}

// The peak resident memory of `--info FILES` in kilobytes, measured by time(1); -1 on failure.
long PeakKilobytes(const QStringList& files, const QString& folder, const QProcessEnvironment& environment, Run& run)
{
    // time(1) writes its figure to a file of its own, so the child's error output stays free of it
    // and can be compared.
    const QString report = folder + "/peak.txt";
    // The run is handed back through the reference, so that the caller can check output and exit
    // code as well as the peak.
    run = Info(files, folder, QProcess::SeparateChannels, environment, {"/usr/bin/time", "-f", "%M", "-o", report});
    QFile file(report);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const long kilobytes = file.readAll().trimmed().toLong(&ok);
    return ok ? kilobytes : -1;
}

} // namespace

// Each test makes its files in a temporary folder, runs the executable there and compares output
// and exit code to the byte. The later tests also change what the child runs under: a memory
// budget, a stack limit or a control group.
class TestInfo : public QObject {
    Q_OBJECT

private slots:
    void oneFile_data();
    void oneFile();
    void mixedFilesKeepTheirOrder();
    void parallelDecodesShareTheBudget();
    void pictureLargerThanBudgetRefused();
    void declaredLengthBeyondFileIsTruncation();
    void decodesWhereNoThreadCanBeHad();
    void controlGroupLimitLowersBudget();
};

// The expected texts write F for the file's name and DIR/F for its full path, since the folder is
// known only at run time; oneFile puts the real ones in.
void TestInfo::oneFile_data()
{
    QTest::addColumn<QByteArray>("bytes"); // empty: no such file
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");

    // Interlaced, a 3x1 picture has three passes that are not empty, holding x = 0, x = 2 and x =
    // 1. Each is one row of a filter byte and one sample, which makes the six bytes.
    const QByteArray interlaced = Signature + Ihdr(3, 1, 8, 0, 0, 0, 1)
                                + Chunk("IDAT", Zlib(QByteArray("\0\x10\0\x20\0\x30", 6))) + Chunk("IEND", {});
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
    // This message does not end in a closing bracket, so here the full stop is expected.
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
    // Empty bytes leave the file unwritten, which is how the "missing" row gets its error.
    if (!bytes.isEmpty())
        WriteFile(dir, name, bytes);
    const Run run = Info({name}, dir.path());
    QCOMPARE(run.ExitCode, exitCode);
    QCOMPARE(run.Out, QByteArray(out).replace("F:", name.toUtf8() + ":"));
    QCOMPARE(run.Err, QByteArray(err).replace("DIR/F", dir.filePath(name).toUtf8()).replace("F:", name.toUtf8() + ":"));
}

void TestInfo::mixedFilesKeepTheirOrder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir, "a.png", ValidRgb2x2());
    // A header alone is enough: a width of 70000 is over the limit, and the refusal must come
    // before the absence of data is noticed.
    WriteFile(dir, "b.png", Signature + Ihdr(70000, 5));
    WriteFile(dir, "c.png", ValidRgb2x2());
    // Both channels arrive as one stream, so the failure of b.png has to stand between the two
    // lines of normal output, and not only be present.
    const Run run = Info({"a.png", "b.png", "c.png"}, dir.path(), QProcess::MergedChannels);
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray("a.png: 2x2, color type 2, bit depth 8, interlace method 0\n"
                                 "b.png: " + QByteArray(PngErrorMessage(PngError::SizeExceeded)) + "\n"
                                 "c.png: 2x2, color type 2, bit depth 8, interlace method 0\n"));
}

void TestInfo::parallelDecodesShareTheBudget()
{
    // Four pictures of 48 MB under an 80 MiB budget: they fit one at a time only, so with
    // -j 4 they queue and all succeed, and the process never holds two of them at once.
    if (!QFile::exists("/usr/bin/time"))
        QSKIP("time(1) is not installed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray large = LargeGrey();
    QStringList names;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) {
        WriteFile(dir, name, large);
        names << name;
    }
    WriteFile(dir, "small.png", ValidRgb2x2());
    Run run;
    // The peak for a tiny picture is the cost of the program itself; taking it off the second
    // figure leaves what the pictures add.
    const long base = PeakKilobytes({"small.png"}, dir.path(), WithBudget(80), run);
    QCOMPARE(run.ExitCode, 0);
    const long peak = PeakKilobytes(QStringList{"-j", "4"} + names, dir.path(), WithBudget(80), run);
    QCOMPARE(run.Err, QByteArray());
    QCOMPARE(run.ExitCode, 0);
    QByteArray expected;
    for (const QString& name : names)
        expected += name.toUtf8() + ": 4000x3000, color type 0, bit depth 8, interlace method 0\n";
    QCOMPARE(run.Out, expected);
    // Skipped only here, so the output and the exit code have been checked in such a build as
    // well.
    if (BuiltWithAddressSanitizer)
        QSKIP("AddressSanitizer's shadow memory and its quarantine of freed blocks make resident memory no measure of the budget");
    QVERIFY(base > 0 && peak > 0);
    // The limit is 81920 kB. One decoded picture takes 4000 * 3000 * 4 bytes, which is 46875 kB,
    // and two would take 93750 kB and fail this.
    QVERIFY2(peak - base < 80 * 1024, qPrintable(QString("peak %1 kB over a base of %2 kB").arg(peak).arg(base)));
}

void TestInfo::pictureLargerThanBudgetRefused()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir, "large.png", LargeGrey());
    WriteFile(dir, "small.png", ValidRgb2x2());
    // 40 MiB is 41943040 bytes, less than the 48000000 of the large picture. The small one must
    // still be read, and the exit code is 1 because one file failed.
    const Run run = Info({"-j", "2", "large.png", "small.png"}, dir.path(), QProcess::MergedChannels, WithBudget(40));
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray("large.png: Out of memory.\n"
                                 "small.png: 2x2, color type 2, bit depth 8, interlace method 0\n"));
}

void TestInfo::declaredLengthBeyondFileIsTruncation()
{
    // An IDAT chunk that claims 2 GiB in a file of a few dozen bytes is a cut file, whatever
    // the budget: nothing is reserved for what a length only claims.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray bytes = Signature + Ihdr(2, 2);
    // The chunk is put together by hand, because Chunk would write the true length. The 80 bytes
    // after the stream are read as more image data, and the file ends long before the claimed
    // length.
    PutU32(bytes, 0x7FFFFFFFu);
    bytes += "IDAT" + Zlib(RawRgb2x2()) + QByteArray(80, '\x55');
    WriteFile(dir, "cut.png", bytes);
    const Run run = Info({"cut.png"}, dir.path(), QProcess::MergedChannels, WithBudget(512));
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, "cut.png: " + QByteArray(PngErrorMessage(PngError::UnexpectedEnd)) + "\n");
}

void TestInfo::decodesWhereNoThreadCanBeHad()
{
    // A large picture's rows are unfiltered on a second thread. A stack limit of 1 TiB makes
    // every new thread's stack that large, so none can be started: the rows are then unfiltered
    // in turn, and the picture still decodes.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir, "large.png", LargeGrey());
    // setrlimit acts on the process that calls it, so the call is handed to RunChild instead of
    // being made here. Soft and hard limit are both set.
    const auto hugeStacks = [] {
        const rlimit limit{rlim_t(1) << 40, rlim_t(1) << 40};
        setrlimit(RLIMIT_STACK, &limit);
    };
    const Run run = RunChild(QUORVIA_CONVERT, {"--info", "large.png"}, dir.path(), QProcess::MergedChannels,
                             QProcessEnvironment::systemEnvironment(), hugeStacks);
    QCOMPARE(run.Out, QByteArray("large.png: 4000x3000, color type 0, bit depth 8, interlace method 0\n"));
    QCOMPARE(run.ExitCode, 0);
}

void TestInfo::controlGroupLimitLowersBudget()
{
    // A child cgroup v2 with memory.max of 32 MiB: the 48 MB picture no longer fits, so it is
    // "Out of memory" at once instead of being decoded.
    QFile mounts("/proc/self/mountinfo");
    QVERIFY(mounts.open(QIODevice::ReadOnly));
    QString mount;
    for (const QByteArray& line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // In mountinfo a lone "-" ends the optional fields, whose number varies, and the file
        // system type follows it. The mount point is field 4, so the dash must lie beyond it.
        const int dash = fields.indexOf("-");
        if (dash > 4 && dash + 1 < fields.size() && fields[dash + 1] == "cgroup2")
            mount = QString::fromUtf8(fields[4]);
    }
    if (mount.isEmpty())
        QSKIP("no cgroup v2 hierarchy is mounted");
    QFile groups("/proc/self/cgroup");
    QVERIFY(groups.open(QIODevice::ReadOnly));
    QString own;
    // The line for cgroup v2 starts with "0::", and the rest of it is this process's path below
    // the mount point.
    for (const QByteArray& line : groups.readAll().split('\n'))
        if (line.startsWith("0::"))
            own = QString::fromUtf8(line.mid(3));
    const QString parent = mount + own;
    QFile controllers(parent + "/cgroup.controllers");
    if (!controllers.open(QIODevice::ReadOnly) || !controllers.readAll().simplified().split(' ').contains("memory"))
        QSKIP("the memory controller is not available in this process's cgroup v2 (a hybrid or v1 set-up)");
    // The process id keeps test runs at the same time from using the same group.
    const QString child = parent + "/quorvia-test-" + QString::number(QCoreApplication::applicationPid());
    if (!QDir().mkdir(child))
        QSKIP("cannot create a child cgroup here (not root, or the hierarchy is not delegated)");
    // Runs on every way out from here on, the skips and failed checks included. A cgroup can be
    // removed only when no process is left in it, which holds once the child has ended.
    auto removeChild = qScopeGuard([&] { QDir().rmdir(child); });
    QFile limit(child + "/memory.max");
    // QFile buffers the write, so a refusal by the kernel may show only at flush. The value is 32
    // * 1024 * 1024.
    if (!limit.open(QIODevice::WriteOnly) || limit.write("33554432\n") < 0 || !limit.flush())
        QSKIP("the child cgroup has no memory.max to set (memory not enabled for its subtree)");
    limit.close();

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    WriteFile(dir, "large.png", LargeGrey());
    const QString procs = child + "/cgroup.procs";
    // The word after the script becomes $0, here the path of cgroup.procs, and the rest, the real
    // command, becomes "$@". The shell enters the group first and then execs, which keeps its
    // process id, so the converter is under the limit from its start.
    const Run run = Info({"large.png"}, dir.path(), QProcess::MergedChannels, QProcessEnvironment::systemEnvironment(),
                         {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", procs});
    QCOMPARE(run.ExitCode, 1);
    QCOMPARE(run.Out, QByteArray("large.png: Out of memory.\n"));
}

QTEST_APPLESS_MAIN(TestInfo)
#include "tst_Info.moc"
