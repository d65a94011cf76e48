// The processor query against the compiler's own answer, where the compiler has one: a wrong
// bit of cpuid would send the vector code to a processor without it, or keep it from one with it.
#include "Processor.h"

#include <QtTest>

class TestProcessor : public QObject {
    Q_OBJECT
private slots:
    void featuresAsTheCompilerSeesThem();
};

void TestProcessor::featuresAsTheCompilerSeesThem()
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    QCOMPARE(ProcessorHasSsse3(), bool(__builtin_cpu_supports("ssse3")));
    QCOMPARE(ProcessorHasAvx2(), bool(__builtin_cpu_supports("avx2")));
    QCOMPARE(ProcessorHasAvx512Vbmi(), __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
                                           && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"));
#else
    QSKIP("no compiler answer to compare with");
#endif
}

QTEST_APPLESS_MAIN(TestProcessor)
#include "tst_Processor.moc"
