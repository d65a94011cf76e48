#pragma once
// What the processor the program runs on can do, for the code that picks between a vector path
// and the plain one. Asked once; a processor that is not x86 has neither.

// SSSE3 instructions.
bool ProcessorHasSsse3();
// AVX2 instructions, and a system that keeps the 256-bit registers across thread switches.
bool ProcessorHasAvx2();
// AVX-512 with byte permutes (F, BW, VL and VBMI), and a system that keeps the 512-bit registers.
bool ProcessorHasAvx512Vbmi();

// One round of a spin wait: x86's pause, so the waiting core gives way to its twin and leaves
// the loop without a pipeline flush; elsewhere the thread yields.
void PauseInSpinWait();
