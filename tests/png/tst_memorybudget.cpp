// The process's memory budget: shares that wait their turn, and refusals of what can never fit.
#include "Failure.h"
#include "MemoryBudget.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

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

QTEST_APPLESS_MAIN(TestMemoryBudget)
#include "tst_memorybudget.moc"
