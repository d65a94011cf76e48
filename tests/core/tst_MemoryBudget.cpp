// The process's memory budget: shares that wait their turn, and refusals of what can never fit.
#include "Failure.h"
#include "MemoryBudget.h"
#include "Sanitizers.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// Takes `bytes` on a thread of its own; Granted() once the share is held.
class Taker {
public:
    explicit Taker(std::size_t bytes)
        : thread_([this, bytes] {
              MemoryReservation share(bytes);
              granted_ = true;
              while (!release_)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
          })
    {
    }
    ~Taker() { Release(); }

    bool Granted() const { return granted_; }
    bool WaitGranted()
    {
        for (int i = 0; i < 5000 && !granted_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return granted_;
    }
    void Release()
    {
        release_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> granted_{false};
    std::atomic<bool> release_{false};
    std::thread thread_;
};

std::size_t AddressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * std::size_t(sysconf(_SC_PAGESIZE));
}

// Runs `work` in a child process under an address-space limit of what is in use now plus
// `room`; returns the numbers it gives, or an empty list when the child failed.
std::vector<std::size_t> UnderAddressSpaceLimit(std::size_t room, std::vector<std::size_t> (*work)())
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const rlim_t limit = AddressSpaceInUse() + room;
        const rlimit rl{limit, RLIM_INFINITY};
        setrlimit(RLIMIT_AS, &rl);
        std::vector<std::size_t> results{std::size_t(limit)};
        for (std::size_t value : work())
            results.push_back(value);
        const ssize_t size = ssize_t(results.size() * sizeof(std::size_t));
        _exit(write(ends[1], results.data(), std::size_t(size)) == size ? 0 : 1);
    }
    close(ends[1]);
    std::vector<std::size_t> results(16);
    const ssize_t got = read(ends[0], results.data(), results.size() * sizeof(std::size_t));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    results.resize(std::size_t(got) / sizeof(std::size_t));
    return results;
}

void Settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a waiting thread would have run by now
}

} // namespace

class TestMemoryBudget : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void onlyLowered();
    void shareLargerThanBudgetRefusedAtOnce();
    void shareWaitsForOthers();
    void sharesGrantedInOrder();
    void loweringBelowWaitingShareRefusesIt();
    void partGivenBackOnItsOwn();
    void failAtOnceNeverWaits_data();
    void failAtOnceNeverWaits();
    void addressSpaceLimitCounted();
    void threadsShareOneArenaUnderLimit();
    void controlGroupLimitRead();
};

void TestMemoryBudget::initTestCase()
{
    QVERIFY(MemoryBudgetBytes() > 100 * MiB);
    QVERIFY(MemoryBudgetBytes() <= PhysicalMemoryBytes() / 2);
    QVERIFY(MemoryBudgetBytes() <= ControlGroupMemoryLimit());
    LowerMemoryBudget(100 * MiB);
}

void TestMemoryBudget::onlyLowered()
{
    LowerMemoryBudget(200 * MiB);
    QCOMPARE(MemoryBudgetBytes(), 100 * MiB);
}

void TestMemoryBudget::shareLargerThanBudgetRefusedAtOnce()
{
    QVERIFY_THROWS_EXCEPTION(OutOfMemory, MemoryReservation(100 * MiB + 1));
    const MemoryReservation whole(100 * MiB); // exactly the budget fits
    QCOMPARE(whole.Bytes(), 100 * MiB);
}

void TestMemoryBudget::shareWaitsForOthers()
{
    auto first = std::make_unique<MemoryReservation>(60 * MiB);
    Taker second(60 * MiB);
    Settle();
    QVERIFY(!second.Granted());
    first.reset();
    QVERIFY(second.WaitGranted());
}

void TestMemoryBudget::sharesGrantedInOrder()
{
    // A small share that would fit must not overtake a large one that waits: the large one
    // would otherwise starve behind a stream of small ones.
    auto first = std::make_unique<MemoryReservation>(60 * MiB);
    Taker large(80 * MiB);
    Settle();
    Taker small(10 * MiB);
    Settle();
    QVERIFY(!large.Granted());
    QVERIFY(!small.Granted());
    first.reset();
    QVERIFY(large.WaitGranted());
    QVERIFY(small.WaitGranted()); // 80 + 10 fit together
}

void TestMemoryBudget::loweringBelowWaitingShareRefusesIt()
{
    auto first = std::make_unique<MemoryReservation>(60 * MiB);
    std::atomic<bool> refused{false};
    std::thread waiting([&] {
        try {
            MemoryReservation share(80 * MiB);
        } catch (const OutOfMemory&) {
            refused = true;
        }
    });
    Settle();
    LowerMemoryBudget(70 * MiB); // 80 can never fit now
    waiting.join();
    QVERIFY(refused);
    first.reset();
}

// A part split off a share stays counted after the rest has gone back, until it goes itself.
void TestMemoryBudget::partGivenBackOnItsOwn()
{
    const std::size_t tenth = MemoryBudgetBytes() / 10;
    auto whole = std::make_unique<MemoryReservation>(6 * tenth);
    auto part = std::make_unique<MemoryReservation>(whole->Part(4 * tenth));
    QCOMPARE(part->Bytes(), 4 * tenth);
    QCOMPARE(whole->Bytes(), 2 * tenth);
    QCOMPARE(MemoryReservation(whole->Part(3 * tenth)).Bytes(), 2 * tenth); // never more than is left
    QCOMPARE(whole->Bytes(), std::size_t(0));
    whole.reset();
    Taker next(7 * tenth);
    Settle();
    QVERIFY(!next.Granted());
    part.reset();
    QVERIFY(next.WaitGranted());
}

// Under SharesFailAtOnce a share is granted only if it fits now and nobody waits ahead of it;
// otherwise it is refused at once, and the refusal leaves the queue as it was. In tenths of
// the budget.
void TestMemoryBudget::failAtOnceNeverWaits_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("waiting");   // a share of another thread queued behind the held one
    QTest::addColumn<int>("asked");
    QTest::addColumn<bool>("granted");
    QTest::newRow("fits beside the held share") << 4 << 0 << 6 << true;
    QTest::newRow("does not fit beside it") << 6 << 0 << 5 << false;
    QTest::newRow("would fit, but another waits ahead") << 6 << 8 << 1 << false;
    QTest::newRow("larger than the whole budget") << 0 << 0 << 11 << false;
}

void TestMemoryBudget::failAtOnceNeverWaits()
{
    QFETCH(int, held);
    QFETCH(int, waiting);
    QFETCH(int, asked);
    QFETCH(bool, granted);

    const std::size_t tenth = MemoryBudgetBytes() / 10;
    auto heldShare = std::make_unique<MemoryReservation>(std::size_t(held) * tenth);
    std::unique_ptr<Taker> waitingShare;
    if (waiting != 0) {
        waitingShare = std::make_unique<Taker>(std::size_t(waiting) * tenth);
        Settle();
        QVERIFY(!waitingShare->Granted());
    }
    bool got = false; // a share that waited here would wait for ever: the held one is this thread's
    {
        const SharesFailAtOnce noWait;
        try {
            const MemoryReservation share(std::size_t(asked) * tenth);
            got = true;
        } catch (const OutOfMemory&) {
        }
    }
    QCOMPARE(got, granted);
    heldShare.reset();
    if (waitingShare) {
        QVERIFY(waitingShare->WaitGranted());
        waitingShare.reset();
    }
    // Out of the scope, shares wait their turn again.
    auto whole = std::make_unique<MemoryReservation>(10 * tenth);
    Taker after(tenth);
    Settle();
    QVERIFY(!after.Granted());
    whole.reset();
    QVERIFY(after.WaitGranted());
}

// Under `ulimit -v` what is left of the limit is the budget, less each worker's stack: eight
// workers leave seven stacks less than one. Without a limit nothing is taken off.
void TestMemoryBudget::addressSpaceLimitCounted()
{
    QCOMPARE(AddressSpaceBudget(8), SIZE_MAX);
    const std::vector<std::size_t> results = UnderAddressSpaceLimit(1024 * MiB, [] {
        const std::size_t one = AddressSpaceBudget(1);
        const std::size_t eight = AddressSpaceBudget(8);
        return std::vector<std::size_t>{AddressSpaceInUse(), one, eight, AddressSpaceNow().ThreadStack};
    });
    QCOMPARE(results.size(), std::size_t(5));
    const std::size_t limit = results[0], inUse = results[1], one = results[2], eight = results[3], stack = results[4];
    QVERIFY(stack >= 64 * 1024);
    QVERIFY2(one < limit - inUse && one > limit - inUse - 200 * MiB, qPrintable(QString::number(one >> 20)));
    // Measured again for each: what was mapped in between may differ by a few pages.
    QVERIFY(one > eight);
    QVERIFY(qAbs(qint64(one - eight) - qint64(7 * stack)) < qint64(MiB));
}

// The allocator would give each new thread an arena of 64 MB of address space; under a limit
// the threads share one, and starting eight costs little more than their stacks.
void TestMemoryBudget::threadsShareOneArenaUnderLimit()
{
    if (BuiltWithAddressSanitizer)
        QSKIP("AddressSanitizer has an allocator of its own");
    const std::vector<std::size_t> results = UnderAddressSpaceLimit(1024 * MiB, [] {
        const std::size_t stack = AddressSpaceNow().ThreadStack;
        const std::size_t before = AddressSpaceInUse();
        std::atomic<int> started{0};
        std::atomic<bool> release{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&] {
                std::vector<char> some(1000);
                ++started;
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        while (started < 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::size_t after = AddressSpaceInUse();
        release = true;
        for (auto& thread : threads)
            thread.join();
        return std::vector<std::size_t>{after - before, stack};
    });
    QCOMPARE(results.size(), std::size_t(3));
    QVERIFY2(results[1] < 8 * (results[2] + 4 * MiB), qPrintable(QString::number(results[1] >> 20)));
}

namespace {

bool WriteText(const QString& file, const QByteArray& text)
{
    QFile out(file);
    return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
}

// ControlGroupMemoryLimit() as a child process sees it once moved into `group`; 0 when it could
// not be moved there.
std::size_t LimitSeenIn(const QString& group)
{
    int go[2], result[2];
    if (pipe(go) != 0 || pipe(result) != 0)
        return 0;
    const pid_t child = fork();
    if (child == 0) {
        char byte = 0;
        std::size_t limit = 0;
        if (read(go[0], &byte, 1) == 1 && byte == 'g')
            limit = ControlGroupMemoryLimit();
        _exit(write(result[1], &limit, sizeof limit) == ssize_t(sizeof limit) ? 0 : 1);
    }
    close(go[0]);
    close(result[1]);
    const bool moved = WriteText(group + "/cgroup.procs", QByteArray::number(child));
    [[maybe_unused]] const ssize_t sent = write(go[1], moved ? "g" : "n", 1);
    close(go[1]);
    std::size_t limit = 0;
    if (read(result[0], &limit, sizeof limit) != ssize_t(sizeof limit))
        limit = 0;
    close(result[0]);
    waitpid(child, nullptr, 0);
    return moved ? limit : 0;
}

} // namespace

// A process in a control group below one with a memory limit reads that limit: v1's
// memory.limit_in_bytes where the memory controller is mounted the old way, v2's memory.max.
// Making groups needs root and a writable hierarchy.
void TestMemoryBudget::controlGroupLimitRead()
{
    const std::pair<QString, QString> layouts[] = {{"/sys/fs/cgroup/memory", "memory.limit_in_bytes"},
                                                   {"/sys/fs/cgroup", "memory.max"}};
    for (const auto& [root, limitFile] : layouts) {
        const QString parent = root + "/quorvia-test-" + QString::number(getpid());
        if (!QFile::exists(root + "/cgroup.procs") || !QDir().mkdir(parent))
            continue;
        const QString group = parent + "/inner";
        std::size_t seen = 0;
        if (WriteText(parent + "/" + limitFile, QByteArray::number(quint64(300 * MiB))) && QDir().mkdir(group))
            seen = LimitSeenIn(group);
        QDir().rmdir(group);
        QDir().rmdir(parent);
        if (seen != 0) {
            QCOMPARE(seen, 300 * MiB);
            return;
        }
    }
    QSKIP("no control group with a memory limit can be made here (needs root and a writable hierarchy)");
}

QTEST_APPLESS_MAIN(TestMemoryBudget)
#include "tst_MemoryBudget.moc"
