#pragma once
// What the processor the program runs on can do, for the code that picks between a vector path
// and the plain one. Asked once; a processor that is not x86 has neither.
#include <thread>

// SSSE3 instructions.
bool ProcessorHasSsse3();
// AVX2 instructions, and a system that keeps the 256-bit registers across thread switches.
bool ProcessorHasAvx2();
// AVX-512 with byte permutes (F, BW, VL and VBMI), and a system that keeps the 512-bit registers.
bool ProcessorHasAvx512Vbmi();

// One round of a spin wait: x86's pause, so the waiting core gives way to its twin and leaves
// the loop without a pipeline flush; elsewhere the thread yields.
void PauseInSpinWait();

// Spins until `ready()` holds, for some hundred microseconds at most (1 << 14 rounds of
// PauseInSpinWait, about 35 ns each on this kind of machine), and says whether it came to hold.
// Threads that hand each other work wait this way before they sleep: waking a sleeping thread
// costs the waker a system call and another processor an interrupt, which on a virtual machine
// take tens to hundreds of microseconds, longer than the wait itself. Every 256 rounds the
// thread gives way, should there be more threads than processors.
template <class Ready>
bool SpinUntil(Ready ready)
{
    for (int round = 1; round <= (1 << 14); ++round) {
        if (ready())
            return true;
        if (round % 256 == 0)
            std::this_thread::yield();
        else
            PauseInSpinWait();
    }
    return ready();
}
