// What every fuzz target shares: reading its input field by field, the check
// that stops the run with a message, and bringing the simulated platform and
// driver back to a known state before each input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dll/entry_point.h"
#include "platform/sim/sim_platform.h"
#include "simdrv.h"

// Stops the run on a broken promise of the code under test; libFuzzer keeps
// the input as a crash.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                              \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (0)

// The input read front to back; past its end every field reads as zero.
struct FuzzInput {
    const uint8_t *data;
    size_t size;

    size_t left() const { return size; }
    uint8_t byte()
    {
        if (size == 0)
            return 0;
        size--;
        return *data++;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= static_cast<uint32_t>(byte()) << (8 * i);
        return v;
    }
    // Up to n bytes, fewer at the end of the input.
    std::string bytes(size_t n)
    {
        if (n > size)
            n = size;
        std::string s(reinterpret_cast<const char *>(data), n);
        data += n;
        size -= n;
        return s;
    }
};

// The state every test case starts from: a freshly loaded library, a fresh
// bench without cards, the NT platform, no diagnostic lines kept from the
// last input (they would pile up over millions of inputs). Set MPX_TRACE to
// see them.
inline void fuzzResetSimulation()
{
    vdllResetState();
    simdrv_reset();
    simSetPlatform(SimPlatform::NT);
    simClearDebugLines();
    static const bool trace = std::getenv("MPX_TRACE") != nullptr;
    if (trace)
        simEchoDebug(stderr);
}

// True for the first input of the process only: a target builds its bench
// and opens the driver then, and later inputs start from what it left (the
// target puts back whatever an input changes). Rebuilding all of it per
// input would cost more than the calls under test.
inline bool fuzzFirstInput()
{
    static bool first = true;
    const bool was = first;
    first = false;
    return was;
}

// At the end of an input: its logs gone (the driver's request and open logs
// and the diagnostic lines), so that an input frees what it took and the
// fuzzer's leak check has nothing to chase.
inline void fuzzClearLogs()
{
    simdrv_clear_logs();
    simClearDebugLines();
}
