// The single-instance guard, on the real program: each test runs copies of it in a private
// runtime folder and watches the lock file the way a second copy would.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whether some process holds the lock on `path`, tested without disturbing it.
bool LockHeld(const QString& path)
{
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

} // namespace

class TestInstanceGuard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void secondCopyLeavesAtOnce();
    void copyAfterACrashRuns();
    void fallsBackToAPrivateFolder();
    void unusableRuntimeFolder_data();
    void unusableRuntimeFolder();
    void refusedFolders_data();
    void refusedFolders();

private:
    QProcess* Start(const QProcessEnvironment& environment);
    QProcessEnvironment WithRuntimeFolder() const;

    std::unique_ptr<QTemporaryDir> Runtime;
    QList<QProcess*> Copies;
};

void TestInstanceGuard::init()
{
    Runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(Runtime->isValid());
    QVERIFY(QFile::setPermissions(Runtime->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestInstanceGuard::cleanup()
{
    for (QProcess* copy : Copies) {
        copy->kill();
        copy->waitForFinished();
        delete copy;
    }
    Copies.clear();
    Runtime.reset();
}

QProcessEnvironment TestInstanceGuard::WithRuntimeFolder() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", Runtime->path());
    // The fallback folder too, which a copy also looks into: one that the user started
    // elsewhere without a runtime folder (a benchmark, a terminal after su) holds its lock there.
    environment.insert("TMPDIR", Runtime->path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

QProcess* TestInstanceGuard::Start(const QProcessEnvironment& environment)
{
    auto* copy = new QProcess;
    Copies << copy;
    copy->setProcessEnvironment(environment);
    copy->setProgram(QStringLiteral(QUORVIA_PROGRAM));
    copy->setArguments({"--ignored", "argument"});
    copy->start();
    if (!copy->waitForStarted())
        qFatal("cannot start %s", QUORVIA_PROGRAM);
    return copy;
}

void TestInstanceGuard::secondCopyLeavesAtOnce()
{
    const QString lock = Runtime->filePath("Quorvia");
    QProcess* first = Start(WithRuntimeFolder());
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(lock), 20000);

    QProcess* second = Start(WithRuntimeFolder());
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardError(), QByteArray());

    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(LockHeld(lock));
}

void TestInstanceGuard::copyAfterACrashRuns()
{
    const QString lock = Runtime->filePath("Quorvia");
    QProcess* first = Start(WithRuntimeFolder());
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(lock), 20000);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(20000));
    QVERIFY(!LockHeld(lock));

    QProcess* next = Start(WithRuntimeFolder());
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(lock), 20000);
    QCOMPARE(next->state(), QProcess::Running);
}

// Without a runtime folder the lock goes into a folder of the user's own under the temporary folder.
void TestInstanceGuard::fallsBackToAPrivateFolder()
{
    QProcessEnvironment environment = WithRuntimeFolder();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", Runtime->path());
    const QString folder = Runtime->filePath(QStringLiteral("quorvia-%1").arg(getuid()));

    Start(environment);
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(folder + "/Quorvia"), 20000);
    struct stat info {};
    QCOMPARE(lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0700));

    QProcess* second = Start(environment);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
}

// Makes `path` the kind of place a lock folder must not be: "link" (to a private folder of
// ours), "file", "open" (a folder open to others), "foreign" (someone else's folder). Only
// root can give a folder away; the caller skips that row otherwise.
static bool MakeUnusable(const QString& path, const QString& kind, const QString& linkTarget)
{
    if (kind == "link")
        return QFile::link(linkTarget, path);
    if (kind == "file") {
        QFile file(path);
        return file.open(QIODevice::WriteOnly);
    }
    if (kind == "missing")
        return !QFileInfo::exists(path);
    if (!QDir().mkdir(path))
        return false;
    const QByteArray name = QFile::encodeName(path);
    if (kind == "open")
        return chmod(name.constData(), 0777) == 0;
    return chown(name.constData(), 65534, 65534) == 0 && chmod(name.constData(), 0700) == 0;
}

static void AddUnusableRows()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("open to others") << "open";
    QTest::newRow("someone else's") << "foreign";
}

// A runtime folder that cannot be trusted with the lock is passed over for the fallback
// folder, where the lock then works as usual: a second copy leaves at once.
void TestInstanceGuard::unusableRuntimeFolder_data()
{
    AddUnusableRows();
    QTest::newRow("missing") << "missing";
    QTest::newRow("a file") << "file";
}

void TestInstanceGuard::unusableRuntimeFolder()
{
    QFETCH(QString, kind);
    if (kind == "foreign" && getuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString runtime = Runtime->filePath("runtime");
    QVERIFY(MakeUnusable(runtime, kind, QString()));

    QProcessEnvironment environment = WithRuntimeFolder();
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("TMPDIR", Runtime->path());
    const QString lock = Runtime->filePath(QStringLiteral("quorvia-%1/Quorvia").arg(getuid()));

    QProcess* first = Start(environment);
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(lock), 20000);
    QVERIFY(!QFileInfo::exists(runtime + "/Quorvia"));

    QProcess* second = Start(environment);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(first->state(), QProcess::Running);
}

// With no usable folder at all (no runtime folder, and a fallback folder that is a link,
// someone else's or open to others) no lock file is made anywhere, and the window runs anyway.
void TestInstanceGuard::refusedFolders_data()
{
    AddUnusableRows();
    QTest::newRow("symbolic link") << "link";
}

void TestInstanceGuard::refusedFolders()
{
    QFETCH(QString, kind);
    if (kind == "foreign" && getuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString folder = Runtime->filePath(QStringLiteral("quorvia-%1").arg(getuid()));
    const QString elsewhere = Runtime->filePath("elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(MakeUnusable(folder, kind, elsewhere));

    QProcessEnvironment environment = WithRuntimeFolder();
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", Runtime->path());
    QProcess* copy = Start(environment);
    // A copy that leaves does so within milliseconds; this one keeps its window open.
    QVERIFY(!copy->waitForFinished(3000));
    QCOMPARE(copy->state(), QProcess::Running);
    QVERIFY(!QFileInfo::exists(folder + "/Quorvia"));
    QVERIFY(!QFileInfo::exists(elsewhere + "/Quorvia"));
}

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "test_instance_guard.moc"
