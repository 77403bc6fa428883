// What the Windows host programs share: a check that reports and counts, a
// typed GetProcAddress, and a probe of the stdcall contract.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace host {

inline int failures = 0;

inline void check(bool ok, const char *what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    if (!ok)
        ++failures;
}

// A resolved export under its own type (null when it is not exported).
template <typename Fn> Fn resolve(HMODULE dll, const char *name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(dll, name)));
}

// Calls fn with argBytes / 4 zero words pushed and returns how many bytes the
// callee left on the stack, measured against a callee-cleans call: 0 when it
// removed exactly its arguments. Everything stays in registers, so a wrong
// convention cannot make the probe write through a shifted stack pointer.
inline int32_t stackImbalance(FARPROC fn, uint32_t argBytes)
{
    uint32_t words = argBytes / 4;
    int32_t imbalance;
    __asm__ volatile("mov %%esp, %%esi\n\t"
                     "1:\n\t"
                     "test %[words], %[words]\n\t"
                     "jz 2f\n\t"
                     "pushl $0\n\t"
                     "dec %[words]\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     "call *%[fn]\n\t"
                     "mov %%esp, %%eax\n\t"
                     "sub %%esi, %%eax\n\t"
                     "mov %%esi, %%esp\n\t"
                     : "=a"(imbalance), [words] "+c"(words)
                     : [fn] "b"(fn)
                     : "edx", "esi", "memory", "cc");
    return imbalance;
}

} // namespace host
