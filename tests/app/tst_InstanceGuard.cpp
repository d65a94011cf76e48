// The single-instance guard: the lock itself in folders of the test's own, and the real program,
// whose copies of one user must find each other whatever their environment.
#include "InstanceGuard.h"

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
    // Without O_CREAT the probe never makes the lock file itself, so a path that does not exist
    // yet counts as not held.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // flock ties a lock to the open file, not to the process, so this fresh descriptor conflicts
    // even with a lock taken by the test itself. LOCK_NB makes a held lock fail with EWOULDBLOCK
    // instead of waiting, and errno is read before close can change it.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Closing also gives up the lock when the probe has just taken it.
    close(fd);
    return held;
}

QString ProgramLock()
{
    return QString::fromStdString(InstanceLockFolder()) + QStringLiteral("/Quorvia");
}

} // namespace

// Qt Test runs init and cleanup around each data row, so every row gets an empty Work folder and
// no copy left from the row before. The lock of the real program lies outside Work and is shared
// by all rows, which is why copies must be gone before the next row starts.
class TestInstanceGuard : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lockInAFolderOfOurOwn();
    void refusedFolders_data();
    void refusedFolders();
    void secondCopyLeavesAtOnce_data();
    void secondCopyLeavesAtOnce();
    void copyAfterACrashRuns();

private:
    // The returned process stays owned by Copies and is deleted in cleanup, so callers must not
    // delete it.
    QProcess* Start(const QProcessEnvironment& environment);
    QProcessEnvironment Environment(const QString& runtime, const QString& tmp) const;

    std::unique_ptr<QTemporaryDir> Work;
    QList<QProcess*> Copies;
};

void TestInstanceGuard::initTestCase()
{
    // The folder depends on the user id alone, for example /tmp/quorvia-1000 for user 1000, and on
    // no environment variable.
    QCOMPARE(InstanceLockFolder(), "/tmp/quorvia-" + std::to_string(getuid()));
    // A copy already running would satisfy the later waits for the lock before the test's own copy
    // had taken it. A failure here keeps the test functions from running.
    QVERIFY2(!LockHeld(ProgramLock()), "a copy of Quorvia runs for this user: close it for this test");
}

void TestInstanceGuard::init()
{
    Work = std::make_unique<QTemporaryDir>();
    QVERIFY(Work->isValid());
    QVERIFY(QFile::setPermissions(Work->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestInstanceGuard::cleanup()
{
    // This also runs after a failed check. Waiting for the killed process to end makes sure its
    // lock is gone before the next row.
    for (QProcess* copy : Copies) {
        copy->kill();
        copy->waitForFinished();
        delete copy;
    }
    Copies.clear();
    Work.reset();
}

// Made when missing, private to the user; a second taker in this very process is told it is held
// until the lock is given up.
void TestInstanceGuard::lockInAFolderOfOurOwn()
{
    const QString folder = Work->filePath("locks");
    QCOMPARE(AcquireInstanceLockIn(folder.toStdString(), "Quorvia"), InstanceLock::Acquired);
    // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR check.
    struct stat info {};
    QCOMPARE(lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0700));
    QVERIFY(LockHeld(folder + "/Quorvia"));
    QCOMPARE(AcquireInstanceLockIn(folder.toStdString(), "Quorvia"), InstanceLock::HeldElsewhere);
    QVERIFY(EndsSilently(InstanceLock::HeldElsewhere));
    QVERIFY(!EndsSilently(InstanceLock::Acquired));
    // Given up once the window is gone: the next taker has it.
    ReleaseInstanceLock();
    QVERIFY(!LockHeld(folder + "/Quorvia"));
    QCOMPARE(AcquireInstanceLockIn(folder.toStdString(), "Quorvia"), InstanceLock::Acquired);
    QVERIFY(LockHeld(folder + "/Quorvia"));
    ReleaseInstanceLock();
}

// A folder anyone else could have made or written into is not used: no lock file is made in it
// or through it, and the window runs anyway.
void TestInstanceGuard::refusedFolders_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("open to others") << "open";
    QTest::newRow("someone else's") << "foreign";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("a file") << "file";
}

void TestInstanceGuard::refusedFolders()
{
    QFETCH(QString, kind);
    // The row for another user's folder needs chown, which an ordinary user may not do.
    if (kind == "foreign" && getuid() != 0)
        QSKIP("only root can give a folder to another user");
    const QString folder = Work->filePath("locks");
    const QString elsewhere = Work->filePath("elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    // The link's target is private and our own, so only the link itself can be the reason for
    // refusing it.
    QVERIFY(QFile::setPermissions(elsewhere, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray name = QFile::encodeName(folder);
    if (kind == "link") {
        QVERIFY(QFile::link(elsewhere, folder));
    } else if (kind == "file") {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(folder));
        // chmod sets the exact mode whatever the umask left after mkdir. The foreign folder gets
        // 0700, so its owner is the only thing wrong with it.
        if (kind == "open")
            QCOMPARE(chmod(name.constData(), 0777), 0);
        else
            QVERIFY(chown(name.constData(), 65534, 65534) == 0 && chmod(name.constData(), 0700) == 0);
    }

    const InstanceLock lock = AcquireInstanceLockIn(folder.toStdString(), "Quorvia");
    QCOMPARE(lock, InstanceLock::Unavailable);
    QVERIFY(!EndsSilently(lock));
    QVERIFY(!QFileInfo::exists(folder + "/Quorvia"));
    // A lock file made through the link would turn up here.
    QVERIFY(!QFileInfo::exists(elsewhere + "/Quorvia"));
}

// An empty `runtime` or `tmp` leaves that variable out.
QProcessEnvironment TestInstanceGuard::Environment(const QString& runtime, const QString& tmp) const
{
    // Both variables are removed first, so the session running the test cannot decide where a copy
    // looks.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.remove("TMPDIR");
    if (!runtime.isEmpty()) {
        const QString folder = Work->filePath(runtime);
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert("XDG_RUNTIME_DIR", folder);
    }
    if (!tmp.isEmpty()) {
        QDir().mkpath(Work->filePath(tmp));
        environment.insert("TMPDIR", Work->filePath(tmp));
    }
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

QProcess* TestInstanceGuard::Start(const QProcessEnvironment& environment)
{
    auto* copy = new QProcess;
    // Listed before it starts, so cleanup finds it whatever happens next.
    Copies << copy;
    copy->setProcessEnvironment(environment);
    copy->setProgram(QStringLiteral(QUORVIA_PROGRAM));
    copy->setArguments({"--ignored", "argument"});
    copy->start();
    if (!copy->waitForStarted())
        qFatal("cannot start %s", QUORVIA_PROGRAM);
    return copy;
}

void TestInstanceGuard::secondCopyLeavesAtOnce_data()
{
    QTest::addColumn<QString>("firstRuntime");
    QTest::addColumn<QString>("firstTmp");
    QTest::addColumn<QString>("secondRuntime");
    QTest::addColumn<QString>("secondTmp");

    QTest::newRow("the same runtime folder") << "runtime" << "" << "runtime" << "";
    QTest::newRow("first with a runtime folder, second without") << "runtime" << "" << "" << "";
    QTest::newRow("first without a runtime folder, second with") << "" << "" << "runtime" << "";
    QTest::newRow("two runtime folders") << "runtime-a" << "" << "runtime-b" << "";
    // The first copy gets TMPDIR as tmp-a inside Work and the second tmp-b, yet both must meet at
    // the one lock under /tmp.
    QTest::newRow("other temporary folders") << "" << "tmp-a" << "" << "tmp-b";
}

void TestInstanceGuard::secondCopyLeavesAtOnce()
{
    QFETCH(QString, firstRuntime);
    QFETCH(QString, firstTmp);
    QFETCH(QString, secondRuntime);
    QFETCH(QString, secondTmp);

    QProcess* first = Start(Environment(firstRuntime, firstTmp));
    // The second copy may start only once the first holds the lock, otherwise either could win it.
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(ProgramLock()), 20000);

    QProcess* second = Start(Environment(secondRuntime, secondTmp));
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(second->readAllStandardError(), QByteArray());

    // The second copy must leave without ending the first or taking its lock.
    QCOMPARE(first->state(), QProcess::Running);
    QVERIFY(LockHeld(ProgramLock()));
}

void TestInstanceGuard::copyAfterACrashRuns()
{
    // SIGKILL leaves the copy no chance to tidy up. The kernel drops a flock lock when its holder
    // dies, so a lock file left behind must not stop the next copy, started here with another
    // environment.
    QProcess* first = Start(Environment("runtime", ""));
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(ProgramLock()), 20000);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(20000));
    QVERIFY(!LockHeld(ProgramLock()));

    QProcess* next = Start(Environment("", ""));
    QTRY_VERIFY_WITH_TIMEOUT(LockHeld(ProgramLock()), 20000);
    QCOMPARE(next->state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_InstanceGuard.moc"
