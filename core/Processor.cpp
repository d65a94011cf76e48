#include "Processor.h"

// The processor is asked through the compiler's own cpuid header: GCC's and Clang's, or MSVC's.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define QUORVIA_X86_GCC 1
#include <cpuid.h>
#include <immintrin.h>
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#define QUORVIA_X86_MSVC 1
#include <immintrin.h>
#include <intrin.h>
#else
#include <thread>
#endif

namespace {

struct Features {
    bool Ssse3 = false;
    bool Avx2 = false;
    bool Avx512Vbmi = false;
};

#if defined(QUORVIA_X86_GCC) || defined(QUORVIA_X86_MSVC)
struct Registers {
    unsigned Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

// Cpuid: leaf `leaf`, subleaf 0, false when the processor has no such leaf. EnabledRegisterStates:
// XCR0, the register states the system saves on a thread switch.
#ifdef QUORVIA_X86_MSVC
bool Cpuid(unsigned leaf, Registers& out)
{
    int r[4];
    __cpuid(r, 0);
    if (unsigned(r[0]) < leaf)
        return false;
    __cpuidex(r, int(leaf), 0);
    out = {unsigned(r[0]), unsigned(r[1]), unsigned(r[2]), unsigned(r[3])};
    return true;
}

unsigned long long EnabledRegisterStates()
{
    return _xgetbv(0);
}
#else
bool Cpuid(unsigned leaf, Registers& out)
{
    return __get_cpuid_count(leaf, 0, &out.Eax, &out.Ebx, &out.Ecx, &out.Edx) != 0;
}

unsigned long long EnabledRegisterStates()
{
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (static_cast<unsigned long long>(high) << 32) | low;
}
#endif

Features Detect()
{
    Features features;
    Registers one;
    if (!Cpuid(1, one))
        return features;
    features.Ssse3 = (one.Ecx >> 9) & 1;
    // AVX registers are usable only when the system saves them on a thread switch: it says so by
    // OSXSAVE, and XCR0 then holds both the XMM (bit 1) and the YMM (bit 2) state.
    const bool osxsave = (one.Ecx >> 27) & 1;
    const bool avx = (one.Ecx >> 28) & 1;
    if (!osxsave || !avx || (EnabledRegisterStates() & 6) != 6)
        return features;
    Registers seven;
    if (!Cpuid(7, seven))
        return features;
    features.Avx2 = (seven.Ebx >> 5) & 1;
    // AVX-512 likewise needs the mask registers and both halves of the 512-bit ones (bits 5-7).
    // Asked together: AVX512F (bit 16), BW (30) and VL (31) of EBX, VBMI (bit 1) of ECX.
    const bool avx512 = ((seven.Ebx >> 16) & 1) && ((seven.Ebx >> 30) & 1) && ((seven.Ebx >> 31) & 1);
    features.Avx512Vbmi = avx512 && ((seven.Ecx >> 1) & 1) && (EnabledRegisterStates() & 0xE6) == 0xE6;
    return features;
}
#else
Features Detect()
{
    return {};
}
#endif

const Features& Detected()
{
    static const Features features = Detect();
    return features;
}

} // namespace

bool ProcessorHasSsse3()
{
    return Detected().Ssse3;
}

bool ProcessorHasAvx2()
{
    return Detected().Avx2;
}

bool ProcessorHasAvx512Vbmi()
{
    return Detected().Avx512Vbmi;
}

void PauseInSpinWait()
{
#if defined(QUORVIA_X86_GCC) || defined(QUORVIA_X86_MSVC)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}
