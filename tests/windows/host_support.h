// What the Windows host programs share: a check that reports and counts, a
// typed GetProcAddress, the table of every export resolved as an
// application resolves it, and a probe of the stdcall contract.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "export_table.h"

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

// Resolves one function into its slot; all turns false, and the name is
// reported, when it is not exported.
template <typename Fn> void bind(HMODULE dll, Fn &slot, const char *name, bool *all)
{
    slot = resolve<Fn>(dll, name);
    if (!slot)
        std::printf("FAIL %s is not exported\n", name);
    *all = *all && slot != nullptr;
}

enum class Names { PLAIN, DECORATED };

// Every export under its plain or its decorated name, as `names` says, or
// under the one name it has; false when one is missing.
inline bool resolveExports(HMODULE dll, ExportTable *x, Names names)
{
    bool all = true;
#define EXPORT_BIND(name, bytes, convention)                                                                           \
    bind(dll, x->name,                                                                                                 \
         convention == CDECL_PLAIN || (convention == STDCALL_BOTH && names == Names::PLAIN)                            \
             ? #name                                                                                                   \
             : MPX_DECORATED_NAME(name, bytes),                                                                        \
         &all);
    MPX_EXPORT_LIST(EXPORT_BIND)
#undef EXPORT_BIND
    return all;
}

// Every export under each of its names, and both names of one export name
// the same function; false when one is missing or two differ.
inline bool resolveEveryName(HMODULE dll, ExportTable *x)
{
    ExportTable plain;
    const bool resolved = resolveExports(dll, x, Names::DECORATED) && resolveExports(dll, &plain, Names::PLAIN);
    bool same = resolved;
#define EXPORT_SAME(name, bytes, convention)                                                                           \
    if (resolved && x->name != plain.name) {                                                                           \
        std::printf("FAIL " #name " and " MPX_DECORATED_NAME(name, bytes) " name two functions\n");                    \
        same = false;                                                                                                  \
    }
    MPX_EXPORT_LIST(EXPORT_SAME)
#undef EXPORT_SAME
    return same;
}

// What a probed call returned, and the bytes by which it left the stack
// pointer off a callee-cleans return: 0 when the callee removed exactly its
// arguments, -n when it left n bytes for the caller to remove.
struct Probe {
    int32_t result;
    int32_t imbalance;
};

// Calls fn with `count` 32-bit argument words (args[0] first, as C pushes
// them). Everything stays in registers, so a wrong convention cannot make
// the probe write through a shifted stack pointer.
inline Probe probeCall(FARPROC fn, const uint32_t *args, uint32_t count)
{
    Probe probe;
    __asm__ volatile("mov %%esp, %%esi\n\t"
                     "1:\n\t"
                     "test %[count], %[count]\n\t"
                     "jz 2f\n\t"
                     "dec %[count]\n\t"
                     "pushl (%[args],%[count],4)\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     "call *%[fn]\n\t"
                     "mov %%eax, %%edx\n\t"
                     "mov %%esp, %%eax\n\t"
                     "sub %%esi, %%eax\n\t"
                     "mov %%esi, %%esp\n\t"
                     : "=a"(probe.imbalance), "=d"(probe.result), [count] "+c"(count)
                     : [fn] "b"(fn), [args] "D"(args)
                     : "esi", "memory", "cc");
    return probe;
}

// The imbalance of a call with argBytes / 4 zero words.
inline int32_t stackImbalance(FARPROC fn, uint32_t argBytes)
{
    static const uint32_t zeros[16] = {};
    return probeCall(fn, zeros, argBytes / 4).imbalance;
}

// A pointer or a number as one argument word.
template <typename T> uint32_t word(T *pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }
inline uint32_t word(uint32_t value) { return value; }

} // namespace host
