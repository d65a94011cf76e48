// The safe writer on real files: an interrupted or killed writer leaves nothing behind and the
// earlier document intact, a live writer is never disturbed, links at the output stay links,
// failures say why, and a batch of documents commits together.
#include "Failure.h"
#include "FileInput.h"
#include "SafeFile.h"
#include "TestFiles.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The signals from outside whose default action ends a process: each must remove the
// temporaries first. Of the real-time ones, the first, one between and the last.
const QList<int>& EndingSignals()
{
    // SIGRTMIN and SIGRTMAX are found at run time in glibc, so the list is built on the first call
    // and shared by later ones. SIGKILL is absent because no process can catch it;
    // killedWritersTemporaryRemoved covers that case.
    static const QList<int> list{SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGXCPU,  SIGUSR1,    SIGUSR2,
                                    SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR,   SIGSTKFLT, SIGRTMIN,
                                    SIGRTMIN + 7, SIGRTMAX};
    return list;
}

// The helper program in a child process: its output read line by line, its input a line at a
// time to let it go on. It starts with the default action for the signals that end a process.
class Helper {
public:
    explicit Helper(const QStringList& arguments)
    {
        // `in` becomes the helper's standard input and `out` its standard output. Index 0 is the
        // end to read from, index 1 the end to write to.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            qFatal("pipe failed");
        // argv will point into these strings, so every one is added before the first pointer is
        // taken. A later push_back could move the strings, and a short string's characters may lie
        // inside the string object itself.
        std::vector<std::string> texts{SAFEFILE_HELPER};
        for (const QString& argument : arguments)
            texts.push_back(Str(argument));
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The copies at 0 and 1 stay open. A helper that kept in[1] would hold the writing end
            // of its own input and could never see that input end.
            for (int fd : {in[0], in[1], out[0], out[1]})
                close(fd);
            // The signal mask passes through fork and execv, and so does an ignored signal. Both
            // are reset here: if the test runner had blocked or ignored one of these signals, the
            // helper would otherwise live through it and its ending would not match.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signal : EndingSignals())
                std::signal(signal, SIG_DFL);
            execv(argv[0], argv.data());
            // Reached only when execv failed. _exit leaves without running the exit handlers
            // copied from the test process, and Ending() then gives "exited 127".
            _exit(127);
        }
        // The parent drops the ends the helper uses. With out[1] still open here, read() in
        // NextLine() would not report the end of the output once the helper is gone.
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }

    ~Helper()
    {
        // A failed comparison leaves the test function early, with the helper possibly still
        // waiting for input; it is killed and reaped here. Once Ending() has collected the status,
        // the process id may belong to another process, so it must not be signalled again.
        if (!ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(input_);
        close(output_);
    }

    // The next line the helper printed, empty once it has ended (or after a minute of silence).
    QString NextLine()
    {
        // Reading one byte at a time takes nothing beyond the newline, so the next call starts
        // exactly at the next line.
        std::string line;
        char c;
        pollfd ready{output_, POLLIN, 0};
        // The 60000 ms apply to each byte, not to the whole line. When the helper closes its
        // output, poll() still returns 1 and read() gives 0, which ends the loop; a last line
        // without a newline is returned as far as it came.
        while (poll(&ready, 1, 60000) == 1 && read(output_, &c, 1) == 1 && c != '\n')
            line += c;
        return QString::fromStdString(line);
    }

    // The newline answers a helper that waits on its input. By default a failed QCOMPARE here
    // marks the test as failed but returns only from this method, so the caller goes on.
    void Go() { QCOMPARE(write(input_, "\n", 1), ssize_t(1)); }
    void Signal(int signal) { QCOMPARE(kill(pid_, signal), 0); }

    // How the helper ended, as text for readable comparisons; killed after a minute.
    QString Ending()
    {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the helper runs, so the loop looks every 10 ms;
        // 6000 rounds make the minute. The kill is sent once, and the loop goes on until the
        // status is collected, which then reads "killed by signal 9".
        for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; ++waited) {
            if (waited == 6000)
                kill(pid_, SIGKILL);
            usleep(10000);
        }
        // From here on the destructor leaves the process id alone. Call Ending() once for a
        // helper: the status can be collected only once.
        ended_ = true;
        return EndingText(status);
    }

    static QString EndingText(int status)
    {
        // waitpid was not asked to report stopped children, so a status is either an ending by
        // signal or an exit, and the two branches cover both.
        if (WIFSIGNALED(status))
            return QString("killed by signal %1").arg(WTERMSIG(status));
        return QString("exited %1").arg(WEXITSTATUS(status));
    }

private:
    pid_t pid_ = -1;
    // The writing end of the helper's standard input; output_ is the reading end of its standard
    // output. Both stay open until the destructor.
    int input_ = -1;
    int output_ = -1;
    // True once the status has been collected and the process id is no longer ours to use.
    bool ended_ = false;
};

// The wording must stay that of EndingText(), since the tests compare the two as text.
QString Killed(int signal)
{
    return QString("killed by signal %1").arg(signal);
}

// Every name below `folder`, relative to it, links not followed, hidden ones included.
QStringList AllEntries(const QString& folder)
{
    QStringList names;
    // The recursive iterator by default lists a link to a folder as an entry and does not go into
    // it, so even links in a loop cannot trap it.
    const std::filesystem::path root(Str(folder));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        names << QString::fromStdString(entry.path().lexically_relative(root).string());
    // The relative name is worked out from the text of the paths alone. A version that resolved
    // links would list a link under its target's name. Sorting is needed because the order of
    // iteration is unspecified.
    names.sort();
    return names;
}

// The document is written but not committed: its bytes are in the temporary, and nothing shows
// under `path` until the caller commits. Destroying the object without a commit removes the
// temporary.
std::unique_ptr<SafeFile> Written(const QString& path, const QByteArray& bytes)
{
    auto file = std::make_unique<SafeFile>(Str(path));
    file->Write(bytes.data(), std::size_t(bytes.size()));
    return file;
}

// Commits the one file on its own, or as a batch of one; throws its failure either way.
void CommitAlone(SafeFile& file, bool batch)
{
    // Both ways end in an exception for the caller, so a test can use one catch block for its
    // single and batch rows.
    if (!batch) {
        file.Commit();
        return;
    }
    // A batch reports failures as one entry a file instead of throwing, null where the file was
    // committed. Without the rethrow below, a refused document would look like a success.
    const std::vector<std::exception_ptr> failures = CommitTogether({&file});
    if (failures[0])
        std::rethrow_exception(failures[0]);
}

void CheckOnlyNames(const QString& folder, const QStringList& names)
{
    // Callers may give the names in any order, but the comparison goes position by position.
    // Entries() includes hidden names, so a temporary left behind fails the check.
    QStringList sorted = names;
    sorted.sort();
    QCOMPARE(Entries(folder), sorted);
}

// A file system of `type` mounted on `folder` for the object's lifetime, where the test may mount.
class MountedHere {
public:
    // An empty folder means that no mount is wanted, which lets a test declare the object in every
    // row and decide by its data.
    MountedHere(const QString& folder, const char* type, const char* options = nullptr) : folder_(folder)
    {
        // The mount is tried only with a folder and as root; a restricted container can still
        // refuse it. In each of these cases Mounted() is false and the test decides whether to
        // skip.
        mounted_ = !folder.isEmpty() && geteuid() == 0
                && mount(type, qPrintable(folder), type, 0, options) == 0;
    }
    // Declare the object after the QTemporaryDir it is mounted on: it is then destroyed first, and
    // the folder can be removed. MNT_DETACH takes the mount out of the tree even while something
    // in it is still open.
    ~MountedHere()
    {
        if (mounted_)
            umount2(qPrintable(folder_), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    QString folder_;
    // Only a mount made by this object is undone by it.
    bool mounted_ = false;
};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name and `_data`. Each run
// starts in a temporary folder of its own, so no files pass between rows. What would kill or limit
// the test process itself is done in the helper program; the other cases call SafeFile directly.
class TestSafeFile : public QObject {
    Q_OBJECT

private slots:
    void interruptedWriteLeavesNothing_data();
    void interruptedWriteLeavesNothing();
    void signalWhileCreatingLeavesNothing_data();
    void signalWhileCreatingLeavesNothing();
    void signalTheProgramKeepsIsLeftToIt_data();
    void signalTheProgramKeepsIsLeftToIt();
    void killedWritersTemporaryRemoved_data();
    void killedWritersTemporaryRemoved();
    void liveWritersTemporaryKept_data();
    void liveWritersTemporaryKept();
    void tempNameKeepsWholeCharacters_data();
    void tempNameKeepsWholeCharacters();
    void linkAtOutput_data();
    void linkAtOutput();
    void othersLinkInSharedFolder_data();
    void othersLinkInSharedFolder();
    void appearedAtOutputIsChecked_data();
    void appearedAtOutputIsChecked();
    void sourceNeverReplaced_data();
    void sourceNeverReplaced();
    void sameDestinationHoweverNamed();
    void writeFailureCarriesCause_data();
    void writeFailureCarriesCause();
    void batchCommitsEveryDocument_data();
    void batchCommitsEveryDocument();
    void batchRenameFailureKeepsOthers();
    void batchWithFailedWriteKeepsEarlierDocument();
    void batchOfThousandsWithinOpenFileLimit();
};

void TestSafeFile::interruptedWriteLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("helper"); // {} stands for the document's path, [] for its folder
    // The first word picks what the helper does and the last one of a "write" names the point at
    // which it reports "ready". These six points with the 16 signals give 96 rows.
    const QList<std::pair<const char*, QStringList>> points{
        {"just created", {"write", "{}", "32", "created"}},
        {"half written", {"write", "{}", "32", "half"}},
        {"all written, before the flush", {"write", "{}", "32", "all"}},
        {"while writing", {"write", "{}", "32", "running"}},
        {"four threads writing", {"threads", "{}", "16", "4"}},
        {"a batch of 300 before its commit", {"batch", "[]", "300"}},
    };
    for (int signal : EndingSignals()) {
        // sigabbrev_np has no name for real-time signals and returns null for them, so they are
        // named by their distance from the first: SIGRTMIN + 7 becomes "RT7".
        const QByteArray name = signal >= SIGRTMIN ? "RT" + QByteArray::number(signal - SIGRTMIN) : QByteArray(sigabbrev_np(signal));
        for (const auto& [point, helper] : points)
            QTest::addRow("%s, %s", name.constData(), point) << signal << helper;
    }
}

void TestSafeFile::interruptedWriteLeavesNothing()
{
    QFETCH(int, signal);
    QFETCH(QStringList, helper);
    QTemporaryDir dir;
    const QString doc = dir.filePath("doc.svg");
    WriteFile(doc, "earlier document");
    // The row holds placeholders because the folder does not exist until the test runs.
    helper.replaceInStrings("{}", doc).replaceInStrings("[]", dir.path());
    Helper child(helper);
    // The helper prints this once it has reached the row's point. A signal sent before that could
    // end it with no temporary made, and the test would pass without testing anything.
    QCOMPARE(child.NextLine(), QString("ready"));
    // One entry is doc.svg; a second shows that there is something to clean up.
    QVERIFY2(Entries(dir.path()).size() > 1, "a temporary is being written");
    child.Signal(signal);
    // After cleaning up, the helper must still end by the signal itself, as a shell or other
    // parent would see it, and not by an ordinary exit.
    QCOMPARE(child.Ending(), Killed(signal));
    QCOMPARE(ReadFile(doc), QByteArray("earlier document"));
    // Under a low open-file limit a batch commits in groups: what a group put in place before
    // the signal stands, whole; no temporary is left.
    static const QRegularExpression committed(QStringLiteral("^batch[0-9]+\\.svg$"));
    // Outside the batch rows only doc.svg can pass. A temporary's name starts with a dot, so it
    // never matches the pattern for committed documents.
    for (const QString& name : Entries(dir.path())) {
        if (name == "doc.svg")
            continue;
        QVERIFY2(committed.match(name).hasMatch(), qPrintable(name));
        // Each batch document is 65536 bytes long, so a shorter one would have been put in place
        // half written.
        QCOMPARE(QFileInfo(dir.filePath(name)).size(), qint64(64 << 10));
    }
}

void TestSafeFile::signalWhileCreatingLeavesNothing_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("delayUs");
    // Three signals and five delays give 15 rows. The delays count from the helper's "ready" and
    // only spread the moments at which the signal arrives.
    for (int signal : {int(SIGTERM), int(SIGINT), SIGRTMIN})
        for (int delay : {0, 300, 1000, 3000, 10000})
            QTest::addRow("%s after %d us", sigabbrev_np(signal) ? sigabbrev_np(signal) : "RTMIN", delay)
                << signal << delay;
}

// Four threads creating temporaries without pause: the signal lands at any moment of creating
// one (between creating the file and its registration for removal, say). Whatever moment it
// is, only the documents remain, each whole.
void TestSafeFile::signalWhileCreatingLeavesNothing()
{
    QFETCH(int, signal);
    QFETCH(int, delayUs);
    QTemporaryDir dir;
    // The rounds share one folder, so a later helper also meets the documents of earlier ones and
    // replaces them.
    for (int round = 0; round < 4; ++round) {
        Helper child({"churn", dir.path(), "4"});
        QCOMPARE(child.NextLine(), QString("ready"));
        // The 97 us a round shift the moment slightly: a delay of 300 is tried at 300, 397, 494
        // and 591 us.
        usleep(useconds_t(delayUs + round * 97));
        child.Signal(signal);
        QCOMPARE(child.Ending(), Killed(signal));
        for (const QString& name : Entries(dir.path())) {
            // Which of the four documents exist depends on the moment of the signal, so none is
            // demanded; whatever is there must be a document's name with the full content.
            QVERIFY2(QRegularExpression("^churn[0-3]\\.svg$").match(name).hasMatch(), qPrintable(name));
            QCOMPARE(ReadFile(dir.filePath(name)), QByteArray("<svg/>"));
        }
    }
}

void TestSafeFile::signalTheProgramKeepsIsLeftToIt_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("disposition");
    QTest::addColumn<QString>("output");
    QTest::newRow("SIGHUP ignored, as under nohup") << int(SIGHUP) << "ignore" << "committed";
    // The helper reports on one line, and "handled" on it shows that the program's own handler ran
    // as well as the commit.
    QTest::newRow("SIGTERM handled by the program") << int(SIGTERM) << "handle" << "committed handled";
}

void TestSafeFile::signalTheProgramKeepsIsLeftToIt()
{
    QFETCH(int, signal);
    QFETCH(QString, disposition);
    QFETCH(QString, output);
    QTemporaryDir dir;
    const QString doc = dir.filePath("doc.svg");
    WriteFile(doc, "earlier document");
    // The helper raises the signal to itself halfway through the document and goes on.
    Helper child({"keep", QString::number(signal), disposition, doc});
    QCOMPARE(child.NextLine(), output);
    QCOMPARE(child.Ending(), QString("exited 0"));
    // The full 8388608 bytes show that writing went on after the signal and that the temporary was
    // not removed under the writer.
    QCOMPARE(QFileInfo(doc).size(), qint64(8 << 20));
    QCOMPARE(Entries(dir.path()), QStringList{"doc.svg"});
}

void TestSafeFile::killedWritersTemporaryRemoved_data()
{
    QTest::addColumn<QString>("nextWrite");
    // The next writer cleans up in the folder, not just for its own document, so either name must
    // do. liveWritersTemporaryKept uses the same rows.
    QTest::newRow("next write of the same document") << "doc.svg";
    QTest::newRow("next write of another document beside it") << "other.svg";
}

void TestSafeFile::killedWritersTemporaryRemoved()
{
    QFETCH(QString, nextWrite);
    QTemporaryDir dir;
    const QString doc = dir.filePath("doc.svg");
    WriteFile(doc, "earlier document");
    // Names like ours but not ours (a user's own, stamped with the time to the minute, among
    // them), and ones of ours that are no file: all left alone.
    const QStringList foreign{".doc.svg.tmp",
                              ".doc.svg.ABCDEFGHIJKL.tmp",
                              "doc.svg.quorvia-abcdefghijkl.tmp",
                              ".doc.svg.quorvia-abcdefghijk.tmp",
                              ".doc.svg.abcdefghijkl.tmp",
                              ".report.202612211530.tmp",
                              ".doc.svg.quorvia.abcdefghijkl.tmp"};
    // A temporary is named with a dot, the document's name, ".quorvia-", twelve characters of 0-9
    // and a-z, and ".tmp". Each name here misses by some part of that: no leading dot, eleven
    // characters, no marker, or a dot in place of the hyphen.
    for (const QString& name : foreign)
        WriteFile(dir.filePath(name), "not ours");
    // This folder and the link below match the pattern exactly, so only their kind can keep them:
    // a cleaner that went by the name alone would take them.
    QVERIFY(QDir(dir.path()).mkdir(".doc.svg.quorvia-abcdefghijkl.tmp"));
    QVERIFY(QFile::link("doc.svg", dir.filePath(".doc.svg.quorvia-mnopqrstuvwx.tmp")));
    const QStringList before = Entries(dir.path());

    Helper child({"write", doc, "8", "half"});
    QCOMPARE(child.NextLine(), QString("ready"));
    // SIGKILL leaves the helper no chance to run any code, so its temporary must outlive it.
    child.Signal(SIGKILL);
    QCOMPARE(child.Ending(), Killed(SIGKILL));
    QCOMPARE(Entries(dir.path()).size(), before.size() + 1); // no one could remove it: it is left

    // This write, from the test process, is what has to find the dead helper's temporary and
    // remove it.
    SaveBytesFile("new", 3, Str(dir.filePath(nextWrite)));
    QStringList after = before;
    // doc.svg is among the names already and is replaced; other.svg is new. The temporary must be
    // missing in both rows, and every foreign name still present.
    if (!after.contains(nextWrite))
        after << nextWrite;
    CheckOnlyNames(dir.path(), after);
    QCOMPARE(ReadFile(dir.filePath(nextWrite)), QByteArray("new"));
}

void TestSafeFile::liveWritersTemporaryKept_data()
{
    killedWritersTemporaryRemoved_data();
}

void TestSafeFile::liveWritersTemporaryKept()
{
    QFETCH(QString, nextWrite);
    QTemporaryDir dir;
    const QString doc = dir.filePath("doc.svg");
    WriteFile(doc, "earlier document");
    Helper child({"write", doc, "8", "half"});
    QCOMPARE(child.NextLine(), QString("ready"));
    const QStringList whileWriting = Entries(dir.path());
    // doc.svg and the helper's temporary. The dot sorts before letters, so the temporary comes
    // first.
    QCOMPARE(whileWriting.size(), 2);

    // Here the other writer is alive and waiting, unlike in killedWritersTemporaryRemoved, so the
    // same cleaning must pass its temporary by.
    SaveBytesFile("new", 3, Str(dir.filePath(nextWrite)));
    QVERIFY(Entries(dir.path()).contains(whileWriting.first())); // the helper's temporary, sorted first
    // The helper writes the second half and commits. Had its temporary been removed meanwhile, it
    // could not report "committed".
    child.Go();
    QCOMPARE(child.NextLine(), QString("committed"));
    QCOMPARE(child.Ending(), QString("exited 0"));
    // In the row for doc.svg both writers commit to the same name. The helper commits last, so its
    // 8 MiB replace the three bytes written above.
    QCOMPARE(QFileInfo(doc).size(), qint64(8 << 20));
    QStringList names{"doc.svg", nextWrite};
    // In the doc.svg row the list would name that document twice.
    names.removeDuplicates();
    CheckOnlyNames(dir.path(), names);
}

void TestSafeFile::tempNameKeepsWholeCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("keptBytes"); // of the name's UTF-8, in the temporary's name
    // Takes the names with a special character past 100 bytes, so that the cut is really made.
    const QString tail = "-tail.svg";
    QTest::newRow("ASCII, cut at 100") << QString(120, 'a') << 100;
    // 98 letters and the 2 bytes of the character come to exactly 100, so the character is kept
    // whole.
    QTest::newRow("2-byte character ending at byte 100") << QString(98, 'a') + "é" + tail << 100;
    QTest::newRow("2-byte character across byte 100") << QString(99, 'a') + "é" + tail << 99;
    // 98 letters and 3 bytes make 101: a cut at 100 would leave two bytes of the character, so it
    // goes back to 98.
    QTest::newRow("3-byte character across byte 100, two bytes in") << QString(98, 'a') + "€" + tail << 98;
    QTest::newRow("3-byte character across byte 100, one byte in") << QString(99, 'a') + "€" + tail << 99;
    QTest::newRow("4-byte character across byte 100") << QString(97, 'a') + "😀" + tail << 97;
    // Each character takes 3 bytes in UTF-8, so 33 of them fill 99 bytes and a 34th would end at
    // 102.
    QTest::newRow("Chinese all the way") << QString(60, QChar(0x8F6C)) + ".svg" << 99;
}

void TestSafeFile::tempNameKeepsWholeCharacters()
{
    QFETCH(QString, name);
    QFETCH(int, keptBytes);
    QTemporaryDir dir;
    // The cut is made on the UTF-8 bytes, since the limit counts bytes and not characters.
    const QByteArray kept = name.toUtf8().left(keptBytes);
    {
        // The constructor alone creates the temporary; nothing is written. At the end of this
        // block the object goes without a commit, which the check for an empty folder below relies
        // on.
        SafeFile file(Str(dir.filePath(name)));
        const QStringList entries = Entries(dir.path());
        QCOMPARE(entries.size(), 1);
        const QRegularExpression expected("^\\." + QRegularExpression::escape(QString::fromUtf8(kept))
                                          + "\\.quorvia-[0-9a-z]{12}\\.tmp$");
        QVERIFY2(expected.match(entries.first()).hasMatch(), qPrintable(entries.first()));
        // A name cut within a character would not be valid UTF-8, and decoding it would put this
        // character in its place.
        QVERIFY(!entries.first().contains(QChar::ReplacementCharacter));
    }
    QCOMPARE(Entries(dir.path()), QStringList());
}

void TestSafeFile::linkAtOutput_data()
{
    QTest::addColumn<QStringList>("folders");
    // An entry without an arrow is an ordinary file, made with the content "earlier".
    QTest::addColumn<QStringList>("links");   // "NAME -> TARGET"; @ stands for the test folder
    QTest::addColumn<QString>("written");     // where the document lands, empty when refused
    QTest::addColumn<QString>("reason");
    QTest::newRow("dangling, relative target") << QStringList{"docs"} << QStringList{"doc.svg -> docs/new.svg"}
                                               << "docs/new.svg" << "";
    QTest::newRow("dangling, absolute target") << QStringList{"docs"} << QStringList{"doc.svg -> @/docs/new.svg"}
                                               << "docs/new.svg" << "";
    // A relative target counts from the folder of the link that holds it: doc.svg leads to
    // docs/second.svg, and from docs the target ../final/third.svg is final/third.svg.
    QTest::newRow("chain, each relative to its own folder")
        << QStringList{"docs", "final"} << QStringList{"doc.svg -> docs/second.svg", "docs/second.svg -> ../final/third.svg"}
        << "final/third.svg" << "";
    QTest::newRow("chain to an existing file") << QStringList{"docs"}
                                               << QStringList{"doc.svg -> docs/a.svg", "docs/a.svg -> b.svg",
                                                              "docs/b.svg"}
                                               << "docs/b.svg" << "";
    QTest::newRow("loop") << QStringList{} << QStringList{"doc.svg -> loop.svg", "loop.svg -> doc.svg"} << ""
                          << "Too many levels of symbolic links";
    QTest::newRow("dangling into a missing folder") << QStringList{} << QStringList{"doc.svg -> nowhere/new.svg"}
                                                    << "" << "No such file or directory";
    QTest::newRow("link to a folder") << QStringList{"docs"} << QStringList{"doc.svg -> docs"} << ""
                                      << "Is a directory";
}

void TestSafeFile::linkAtOutput()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, links);
    QFETCH(QString, written);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    for (const QString& folder : folders)
        QVERIFY(QDir(dir.path()).mkdir(folder));
    // The link is taken by value because the replacement changes it, and the row is gone through
    // again after the write.
    for (QString link : links) {
        link.replace("@", dir.path());
        const QStringList sides = link.split(" -> ");
        // No arrow leaves a single piece, which is the name of a file to create. Otherwise
        // sides[0] is the link and sides[1] its target, stored exactly as given.
        if (sides.size() == 1)
            WriteFile(dir.filePath(sides[0]), "earlier");
        else
            QCOMPARE(symlink(qPrintable(sides[1]), qPrintable(dir.filePath(sides[0]))), 0);
    }
    // Taken over the whole tree, so that a temporary left in any subfolder shows up at the end
    // too.
    const QStringList before = AllEntries(dir.path());
    const QString doc = dir.filePath("doc.svg");

    QString message = "no failure";
    try {
        SaveBytesFile("document", 8, Str(doc));
    } catch (const FileFailure& failure) {
        message = QString::fromUtf8(failure.what());
    }

    for (QString link : links) {
        link.replace("@", dir.path());
        const QStringList sides = link.split(" -> ");
        // The target of each link must read back unchanged. A rename onto the link instead of its
        // target would have put a file there, and read_symlink would throw.
        if (sides.size() == 2)
            QCOMPARE(QString::fromStdString(std::filesystem::read_symlink(Str(dir.filePath(sides[0]))).string()),
                     sides[1]);
    }
    QStringList after = before;
    if (written.isEmpty()) {
        // The message names the path that was asked for, not the place where the chain of links
        // ended.
        QCOMPARE(message, "Cannot create file \"" + doc + "\". " + reason);
    } else {
        QCOMPARE(message, QString("no failure"));
        QCOMPARE(ReadFile(dir.filePath(written)), QByteArray("document"));
        // In the row with the existing file docs/b.svg the document replaces it and adds no name.
        if (!after.contains(written))
            after << written;
        after.sort();
    }
    QCOMPARE(AllEntries(dir.path()), after);
}

void TestSafeFile::othersLinkInSharedFolder_data()
{
    QTest::addColumn<bool>("sticky");  // the folder: anyone may write, only owners delete (as /tmp)
    QTest::addColumn<QString>("owner"); // of the link: "other" user, "ours", the "folder's" owner
    QTest::addColumn<bool>("during");  // the link appears while the document is written
    QTest::addColumn<bool>("followed");
    QTest::newRow("another user's link in /tmp") << true << "other" << false << false;
    QTest::newRow("another user's link appearing in /tmp") << true << "other" << true << false;
    QTest::newRow("our own link in /tmp") << true << "ours" << false << true;
    // The folder and the link both belong to the other user here, so ownership by another user
    // alone does not decide: the folder's owner is accepted.
    QTest::newRow("the folder owner's link") << true << "folder's" << false << true;
    QTest::newRow("another user's link in a folder not shared so") << false << "other" << false << true;
}

// In a folder anyone may write to, another user's link could send the document over any file
// we may write; it is refused there, as the system refuses to follow it (fs.protected_symlinks),
// and the file it leads to stays. Giving a link to another user takes root.
void TestSafeFile::othersLinkInSharedFolder()
{
    QFETCH(bool, sticky);
    QFETCH(QString, owner);
    QFETCH(bool, during);
    QFETCH(bool, followed);
    if (geteuid() != 0)
        QSKIP("links of other users are made as root");
    // Just an id that is not root's; no account is looked up for it.
    const uid_t other = 65534;
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("shared"));
    const QString shared = dir.filePath("shared");
    // The leading 1 in 01777 is the sticky bit, and 0777 is the same folder without it.
    QCOMPARE(chmod(qPrintable(shared), sticky ? 01777 : 0777), 0);
    if (owner == "folder's")
        QCOMPARE(chown(qPrintable(shared), other, other), 0);
    const QString victim = dir.filePath("precious");
    WriteFile(victim, "earlier");
    const QString doc = shared + "/doc.svg";
    const auto putLink = [&] {
        QCOMPARE(symlink(qPrintable(victim), qPrintable(doc)), 0);
        // lchown changes the owner of the link itself, where chown would follow it to the file. A
        // group of -1 leaves the group as it is. In the "folder's" row the link goes to `other`,
        // who owns the folder there.
        QCOMPARE(lchown(qPrintable(doc), owner == "ours" ? geteuid() : other, gid_t(-1)), 0);
    };
    if (!during)
        putLink();
    QString message = "no failure";
    try {
        const std::unique_ptr<SafeFile> file = Written(doc, "document");
        // The writer began with nothing at the path, so only a check made at the commit can notice
        // this link.
        if (during)
            putLink();
        file->Commit();
    } catch (const FileFailure& failure) {
        message = QString::fromUtf8(failure.what());
    }
    // Followed or refused, the link itself stays in place and still leads to the file.
    QCOMPARE(QFileInfo(doc).symLinkTarget(), victim);
    if (followed) {
        QCOMPARE(message, QString("no failure"));
        QCOMPARE(ReadFile(victim), QByteArray("document"));
    } else {
        QCOMPARE(message, "Cannot create file \"" + doc + "\". Permission denied");
        QCOMPARE(ReadFile(victim), QByteArray("earlier"));
    }
    CheckOnlyNames(shared, {"doc.svg"});
}

void TestSafeFile::appearedAtOutputIsChecked_data()
{
    QTest::addColumn<QString>("appears"); // what another program puts at the path: file, link or folder
    QTest::addColumn<bool>("listed");     // only after another writer read the folder, before this one began
    QTest::addColumn<bool>("batch");
    // Three kinds, two moments and two ways to commit give 12 rows.
    for (const char* appears : {"file", "link", "folder"}) {
        for (bool listed : {false, true}) {
            for (bool batch : {false, true})
                QTest::addRow("%s, %s, %s", appears, listed ? "before the writer began" : "while writing",
                              batch ? "batch" : "one file")
                    << appears << listed << batch;
        }
    }
}

// Nothing was at the path when the folder was read or the writer began; what appears there
// before the rename is checked as it would have been at the start, never replaced blindly.
void TestSafeFile::appearedAtOutputIsChecked()
{
    QFETCH(QString, appears);
    QFETCH(bool, listed);
    QFETCH(bool, batch);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("docs"));
    const QString doc = dir.filePath("doc.svg");
    const auto putThere = [&] {
        if (appears == "file") {
            WriteFile(doc, "other program's");
            // These permissions are set so that the check below can tell whether the new document
            // took over those of the file it replaced.
            QVERIFY(chmod(qPrintable(doc), 0640) == 0);
        } else if (appears == "link") {
            QCOMPARE(symlink("docs/new.svg", qPrintable(doc)), 0);
        } else {
            QVERIFY(QDir(dir.path()).mkdir("doc.svg"));
        }
    };
    if (listed) {
        // This earlier write makes the process read the folder while doc.svg is absent. Anything
        // remembered from it is out of date once putThere() has run.
        SaveBytesFile("first", 5, Str(dir.filePath("first.svg")));
        putThere();
    }
    QString message = "no failure";
    try {
        const std::unique_ptr<SafeFile> file = Written(doc, "document");
        if (!listed)
            putThere();
        // The failure may come from the constructor or from the commit, depending on when the
        // entry appeared; the try block covers both.
        CommitAlone(*file, batch);
    } catch (const FileFailure& failure) {
        message = QString::fromUtf8(failure.what());
    }

    QStringList names{"docs", "doc.svg"};
    if (listed)
        names << "first.svg";
    CheckOnlyNames(dir.path(), names);
    if (appears == "file") {
        QCOMPARE(message, QString("no failure"));
        QCOMPARE(ReadFile(doc), QByteArray("document"));
        // Mode 0640 is read and write for the owner and read for the group. Qt also reports the
        // rights of the current user, who is the owner here, as the User flags.
        QCOMPARE(QFileInfo(doc).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    } else if (appears == "link") {
        QCOMPARE(message, QString("no failure"));
        // The link holds the relative docs/new.svg; symLinkTarget() gives it as an absolute path.
        QCOMPARE(QFileInfo(doc).symLinkTarget(), dir.filePath("docs/new.svg"));
        QCOMPARE(ReadFile(dir.filePath("docs/new.svg")), QByteArray("document"));
        CheckOnlyNames(dir.filePath("docs"), {"new.svg"});
    } else {
        QCOMPARE(message, "Cannot create file \"" + doc + "\". Is a directory");
        // The folder is still there and nothing was put into it.
        QCOMPARE(Entries(doc), QStringList());
    }
}

void TestSafeFile::sourceNeverReplaced_data()
{
    QTest::addColumn<QString>("setUp"); // run in the folder, which holds source.png
    QTest::addColumn<QString>("when");  // the set-up runs "before" writing begins, or "during" it
    QTest::addColumn<bool>("batch");
    QTest::addColumn<QString>("reason"); // empty: written
    const QString itself = "It is the input file itself";
    QTest::newRow("link") << "ln -s source.png doc.svg" << "before" << false << itself;
    QTest::newRow("chain of links through a folder")
        << "mkdir d && ln -s ../source.png d/l && ln -s d/l doc.svg" << "before" << false << itself;
    // A hard link is no link to follow but a second name of the same file, so comparing paths
    // would not reveal it.
    QTest::newRow("hard link") << "ln source.png doc.svg" << "before" << false << itself;
    QTest::newRow("link appearing while writing") << "ln -s source.png doc.svg" << "during" << false << itself;
    QTest::newRow("link appearing while writing, batch") << "ln -s source.png doc.svg" << "during" << true << itself;
    // The same bytes in a different file are no reason to refuse: what counts is which file it is,
    // not what it contains.
    QTest::newRow("link to a copy") << "cp source.png copy.png && ln -s copy.png doc.svg" << "before" << false << "";
    QTest::newRow("FIFO") << "mkfifo doc.svg" << "before" << false << "Not a regular file";
}

// Given the file it is made from, a document whose path leads there is refused, whenever the
// way there appears: the source stays whole.
void TestSafeFile::sourceNeverReplaced()
{
    QFETCH(QString, setUp);
    QFETCH(QString, when);
    QFETCH(bool, batch);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    WriteFile(dir.filePath("source.png"), "the source");
    const QString doc = dir.filePath("doc.svg");
    const auto runSetUp = [&] {
        QProcess shell;
        shell.setWorkingDirectory(dir.path());
        shell.start("/bin/sh", {"-c", setUp});
        QVERIFY(shell.waitForFinished() && shell.exitCode() == 0);
    };
    if (when == "before")
        runSetUp();
    QString message = "no failure";
    try {
        // The writer gets a pointer to the source, which is declared first and so outlives it.
        const FileInput source(Str(dir.filePath("source.png")));
        auto file = std::make_unique<SafeFile>(Str(doc), &source);
        file->Write("document", 8);
        if (when == "during")
            runSetUp();
        // For the "during" rows the path was free when the writer was made, so the source has to
        // be recognised at the commit.
        CommitAlone(*file, batch);
    } catch (const FileFailure& failure) {
        message = QString::fromUtf8(failure.what());
    }
    QCOMPARE(message, reason.isEmpty() ? QString("no failure") : "Cannot create file \"" + doc + "\". " + reason);
    QCOMPARE(ReadFile(dir.filePath("source.png")), QByteArray("the source"));
    if (reason.isEmpty())
        QCOMPARE(ReadFile(doc), QByteArray("document"));
    // Temporaries start with a dot, and the listing leaves such names out unless Hidden is given.
    QCOMPARE(QDir(dir.path()).entryList({".*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
}

// Two paths that lead to one file give one destination, whether the file exists or not, and a
// later writer of either path finds the document committed there.
void TestSafeFile::sameDestinationHoweverNamed()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    // x.svg does not exist yet. The first link reaches it by a relative target, the second by an
    // absolute one from another folder, and `c` below by a path through "..".
    QCOMPARE(symlink("x.svg", qPrintable(dir.filePath("a.svg"))), 0);
    QCOMPARE(symlink(qPrintable(dir.filePath("x.svg")), qPrintable(dir.filePath("sub/b.svg"))), 0);
    SafeFile a(Str(dir.filePath("a.svg")));
    SafeFile b(Str(dir.filePath("sub/b.svg")));
    SafeFile c(Str(dir.filePath("sub/../x.svg")));
    SafeFile other(Str(dir.filePath("y.svg")));
    QVERIFY(a.Destination() == b.Destination());
    QVERIFY(a.Destination() == c.Destination());
    QVERIFY(!(a.Destination() == other.Destination()));
    // Destination() tells where a document will go, and Document() which file is being written.
    // The two writers share the first, but each has a temporary of its own.
    QVERIFY(!(a.Document() == b.Document()));
    a.Write("a", 1);
    // Only this writer commits. The file it wrote now bears the name x.svg, so the identity
    // a.Document() gave before is what a new look at the path can find.
    a.Commit();
    // Found as the document, or (where the writer knows the folder from before the commit) as
    // the name it took: either way one of the two that the first writer gave.
    for (const char* path : {"sub/b.svg", "x.svg"}) {
        const SafeFile later(Str(dir.filePath(path)));
        QVERIFY2(later.Destination() == a.Document() || later.Destination() == a.Destination(), path);
        // Without this a Destination() that equals everything would pass the check above.
        QVERIFY(!(later.Destination() == other.Destination()));
    }
}

void TestSafeFile::writeFailureCarriesCause_data()
{
    QTest::addColumn<bool>("fullDisk");
    QTest::addColumn<int>("cause");
    QTest::newRow("file size limit") << false << EFBIG;
    QTest::newRow("full file system") << true << ENOSPC;
}

void TestSafeFile::writeFailureCarriesCause()
{
    QFETCH(bool, fullDisk);
    QFETCH(int, cause);
    QTemporaryDir dir;
    const QString doc = dir.filePath("a.png_.svg");
    // Mounted before the earlier document is written, since a mount hides what the folder held.
    // The 1 MiB file system has no room for the 3 MiB document.
    const MountedHere small(fullDisk ? dir.path() : QString(), "tmpfs", "size=1m");
    if (fullDisk && !small.Mounted())
        QSKIP("a small tmpfs needs the right to mount one (root, outside a restricted container); "
              "the file size limit row covers the same path");
    WriteFile(doc, "earlier document");
    QStringList failure;
    if (fullDisk) {
        try {
            const std::string bytes(3 << 20, 'z');
            SaveBytesFile(bytes.data(), bytes.size(), Str(doc));
        } catch (const FileFailure& caught) {
            // The four lines have the form in which the helper prints them, so one comparison
            // serves both rows.
            failure << QString("kind %1").arg(int(caught.WhatFailed())) << QString("errno %1").arg(caught.SystemError())
                    << "path " + QString::fromStdString(caught.Path()) << QString("message ") + caught.what();
        }
    } else {
        // A file size limit holds for the whole process, so the helper takes it on: 3 MiB are
        // written under a limit of 1 MiB.
        Helper child({"fsize", doc, QString::number(3 << 20), QString::number(1 << 20)});
        // An empty line means that the output has ended, so the helper is about to exit when
        // Ending() is called.
        for (QString line = child.NextLine(); !line.isEmpty(); line = child.NextLine())
            failure << line;
        QCOMPARE(child.Ending(), QString("exited 0"));
    }
    QCOMPARE(failure, (QStringList{QString("kind %1").arg(int(FileFailure::Kind::WriteError)),
                                   QString("errno %1").arg(cause), "path " + doc, "message Stream write error"}));
    QCOMPARE(ReadFile(doc), QByteArray("earlier document"));
    // The unfinished temporary is gone as well, although the write failed halfway.
    QCOMPARE(Entries(dir.path()), QStringList{"a.png_.svg"});
}

void TestSafeFile::batchCommitsEveryDocument_data()
{
    QTest::addColumn<QString>("secondFileSystem");
    QTest::newRow("disk and tmpfs: one syncfs each") << "tmpfs";
    QTest::newRow("disk and ramfs: there a flush per file, in parallel") << "ramfs";
}

void TestSafeFile::batchCommitsEveryDocument()
{
    QFETCH(QString, secondFileSystem);
    QTemporaryDir disk;
    QTemporaryDir second(QDir("/dev/shm").exists() ? "/dev/shm/tst_safefile" : QDir::tempPath() + "/tst_safefile");
    // Without a mount the second folder stays on /dev/shm, normally a tmpfs. The ramfs must be in
    // place before four.svg is written, or it would hide that file.
    const MountedHere ramfs(secondFileSystem == "ramfs" ? second.path() : QString(), "ramfs");
    if (secondFileSystem == "ramfs" && !ramfs.Mounted())
        QSKIP("mounting a ramfs needs root outside a restricted container");
    const QString earlierKept = disk.filePath("two.svg");
    WriteFile(earlierKept, "earlier two");
    QVERIFY(chmod(qPrintable(earlierKept), 0640) == 0);
    WriteFile(second.filePath("four.svg"), "earlier four");
    const QStringList paths{disk.filePath("one.svg"), earlierKept, second.filePath("three.svg"),
                            second.filePath("four.svg")};
    std::vector<std::unique_ptr<SafeFile>> files;
    std::vector<SafeFile*> batch;
    for (const QString& path : paths) {
        // Each document ends with its own path, so two documents put in each other's place would
        // be noticed below. The batch holds plain pointers to the objects, which stay where they
        // are when the vector of owners grows.
        files.push_back(Written(path, RandomBytes(100000) + path.toUtf8()));
        batch.push_back(files.back().get());
    }
    // Nothing is visible under its name before the commit.
    QVERIFY(!QFileInfo::exists(paths[0]));
    QCOMPARE(ReadFile(paths[1]), QByteArray("earlier two"));
    QVERIFY(!QFileInfo::exists(paths[2]));

    const std::vector<std::exception_ptr> failures = CommitTogether(batch);
    // One entry for each document, in the order of the batch, whether it failed or not.
    QCOMPARE(failures.size(), std::size_t(4));
    for (const std::exception_ptr& failure : failures)
        QVERIFY(failure == nullptr);
    for (const QString& path : paths) {
        const QByteArray bytes = ReadFile(path);
        // The 100000 random bytes and the path, so nothing is cut off.
        QCOMPARE(bytes.size(), 100000 + path.toUtf8().size());
        QVERIFY(bytes.endsWith(path.toUtf8()));
    }
    // The replaced two.svg had mode 0640, and the new document must have it too.
    QCOMPARE(QFileInfo(earlierKept).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                       | QFile::WriteUser | QFile::ReadGroup);
    CheckOnlyNames(disk.path(), {"one.svg", "two.svg"});
    CheckOnlyNames(second.path(), {"three.svg", "four.svg"});
}

void TestSafeFile::batchRenameFailureKeepsOthers()
{
    QTemporaryDir dir;
    const QStringList paths{dir.filePath("one.svg"), dir.filePath("two.svg"), dir.filePath("three.svg")};
    std::vector<std::unique_ptr<SafeFile>> files;
    std::vector<SafeFile*> batch;
    for (const QString& path : paths) {
        WriteFile(path, "earlier");
        files.push_back(Written(path, "new " + path.toUtf8()));
        batch.push_back(files.back().get());
    }
    // The second document's name becomes a folder while it waits: its rename must fail.
    QVERIFY(QFile::remove(paths[1]) && QDir(dir.path()).mkdir("two.svg"));

    const std::vector<std::exception_ptr> failures = CommitTogether(batch);
    // The entries follow the order of the batch, so a failure in the middle must neither stop the
    // third document nor shift its result.
    QVERIFY(failures[0] == nullptr && failures[2] == nullptr);
    QVERIFY(failures[1] != nullptr);
    // Another type of exception would pass this catch block and fail the test.
    try {
        std::rethrow_exception(failures[1]);
    } catch (const FileFailure& failure) {
        QCOMPARE(int(failure.WhatFailed()), int(FileFailure::Kind::CannotCreate));
        QCOMPARE(QString::fromStdString(failure.Path()), paths[1]);
        QCOMPARE(QString(failure.what()), "Cannot create file \"" + paths[1] + "\". Is a directory");
    }
    QCOMPARE(ReadFile(paths[0]), "new " + paths[0].toUtf8());
    QCOMPARE(ReadFile(paths[2]), "new " + paths[2].toUtf8());
    // two.svg is the folder now. The document that could not take its name must leave no
    // temporary.
    CheckOnlyNames(dir.path(), {"one.svg", "two.svg", "three.svg"});
    QCOMPARE(Entries(paths[1]), QStringList());
}

void TestSafeFile::batchWithFailedWriteKeepsEarlierDocument()
{
    QTemporaryDir dir;
    for (const char* name : {"a.svg", "b.svg", "c.svg"})
        WriteFile(dir.filePath(name), QByteArray("earlier ") + name);
    // b.svg is larger than the file size limit; a.svg and c.svg, written, are committed together.
    Helper child({"fsize-batch", dir.path(), QString::number(1 << 20)});
    QStringList output;
    // The first four lines tell of the failed write of b.svg; "failed 0" is the result of
    // committing the others.
    for (QString line = child.NextLine(); !line.isEmpty(); line = child.NextLine())
        output << line;
    QCOMPARE(child.Ending(), QString("exited 0"));
    QCOMPARE(output, (QStringList{QString("kind %1").arg(int(FileFailure::Kind::WriteError)),
                                  QString("errno %1").arg(EFBIG), "path " + dir.filePath("b.svg"),
                                  "message Stream write error", "failed 0"}));
    // 524288 bytes, half of the 1 MiB limit, so this document and c.svg could be written in full.
    QCOMPARE(ReadFile(dir.filePath("a.svg")), QByteArray(512 << 10, 'a'));
    QCOMPARE(ReadFile(dir.filePath("b.svg")), QByteArray("earlier b.svg"));
    QCOMPARE(ReadFile(dir.filePath("c.svg")), QByteArray(512 << 10, 'c'));
    CheckOnlyNames(dir.path(), {"a.svg", "b.svg", "c.svg"});
}

void TestSafeFile::batchOfThousandsWithinOpenFileLimit()
{
    QTemporaryDir dir;
    // As under `ulimit -n 1024`: 2000 documents committed in groups the limit allows.
    Helper child({"groups", dir.path(), "2000", "1024"});
    // The helper reports this figure before it commits, so the test fails if the limit it works
    // with changes.
    QCOMPARE(child.NextLine(), QString("limit 256"));
    QCOMPARE(child.NextLine(), QString("failed 0"));
    QCOMPARE(child.Ending(), QString("exited 0"));
    const QStringList names = Entries(dir.path());
    // Exactly 2000 entries, with each expected name found among them below, leave no room for a
    // temporary.
    QCOMPARE(names.size(), 2000);
    for (int i = 0; i < 2000; ++i) {
        const QString name = QString("batch%1.svg").arg(i);
        QVERIFY2(names.contains(name), qPrintable(name));
        // Every document has its full 65536 bytes, whichever group it was committed in.
        QCOMPARE(QFileInfo(dir.filePath(name)).size(), qint64(64 << 10));
    }
}

// This form creates a QCoreApplication and needs no display; sourceNeverReplaced starts its shell
// through QProcess.
QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_SafeFile.moc"
