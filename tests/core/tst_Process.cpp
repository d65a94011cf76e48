// A thread kept off its starter's core may run on every core the starter may but that one; a
// starter with one core to run on leaves it as it was.
#include "Process.h"

#include <QtTest>

#include <atomic>
#include <pthread.h>
#include <sched.h>
#include <thread>

class TestProcess : public QObject {
    Q_OBJECT
private slots:
    void keepOffThisCore_data();
    void keepOffThisCore();
};

void TestProcess::keepOffThisCore_data()
{
    QTest::addColumn<int>("cores"); // the starter's; 0 for all the test may use
    QTest::newRow("one core") << 1;
    QTest::newRow("two cores") << 2;
    QTest::newRow("every core") << 0;
}

void TestProcess::keepOffThisCore()
{
    QFETCH(int, cores);
    cpu_set_t all;
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    if (cores > CPU_COUNT(&all))
        QSKIP("the test runs on fewer cores");
    cpu_set_t starter;
    CPU_ZERO(&starter);
    for (int core = 0, taken = 0; core < CPU_SETSIZE && (cores == 0 || taken < cores); ++core) {
        if (CPU_ISSET(core, &all)) {
            CPU_SET(core, &starter);
            ++taken;
        }
    }
    cpu_set_t kept;
    CPU_ZERO(&kept);
    std::thread([&] { // the starter, on its cores
        pthread_setaffinity_np(pthread_self(), sizeof starter, &starter);
        std::atomic<bool> done{false};
        std::thread thread([&] {
            while (!done)
                std::this_thread::yield();
        });
        KeepOffThisCore(thread);
        pthread_getaffinity_np(thread.native_handle(), sizeof kept, &kept);
        done = true;
        thread.join();
    }).join();
    cpu_set_t outside;
    CPU_XOR(&outside, &kept, &starter);
    if (CPU_COUNT(&starter) == 1) {
        QVERIFY(CPU_EQUAL(&kept, &starter));
    } else {
        QCOMPARE(CPU_COUNT(&kept), CPU_COUNT(&starter) - 1);
        QCOMPARE(CPU_COUNT(&outside), 1); // one core of the starter's, and none beyond them
    }
}

QTEST_APPLESS_MAIN(TestProcess)
#include "tst_Process.moc"
