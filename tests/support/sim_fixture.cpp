#include "sim_fixture.h"

#include <algorithm>
#include <cstdlib>

void SimTest::SetUp()
{
    simdrv_reset();
    simSetPlatform(SimPlatform::NT);
    simClearDebugLines();
    if (std::getenv("MPX_TRACE"))
        simEchoDebug(stderr);
}

void SimTest::TearDown() {}

const std::vector<std::string> &SimTest::trace() { return simDebugLines(); }

void SimTest::clearTrace() { simClearDebugLines(); }

int SimTest::traceCount(const std::string &line)
{
    return static_cast<int>(std::count(trace().begin(), trace().end(), line));
}

int SimTest::tracePrefixCount(const std::string &prefix)
{
    return static_cast<int>(std::count_if(trace().begin(), trace().end(),
                                          [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
}
