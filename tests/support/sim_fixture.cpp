#include "sim_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "dll/entry_point.h"

// Every case starts from a freshly loaded library on a fresh bench, whatever
// the cases before it left behind in this process.
void SimTest::SetUp()
{
    vdllResetState();
    simdrv_reset();
    simSetPlatform(SimPlatform::NT);
    simSetTickCount(100000);
    simUseRealTicks(false);
    simClearMessageBoxes();
    simClearDebugLines();
    if (std::getenv("MPX_TRACE"))
        simEchoDebug(stderr);
}

void SimTest::TearDown() {}

std::vector<std::string> SimTest::trace() { return simDebugLines(); }

void SimTest::clearTrace() { simClearDebugLines(); }

int SimTest::traceCount(const std::string &line)
{
    const std::vector<std::string> lines = trace();
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int SimTest::tracePrefixCount(const std::string &prefix)
{
    const std::vector<std::string> lines = trace();
    return static_cast<int>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}
