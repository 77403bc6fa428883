// Common ground of the tests that run the library against the simulated
// kernel driver: a fresh library, bench and platform per test, and the
// trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "simdrv.h"

class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Diagnostic lines written since the test began (or since clearTrace).
    static std::vector<std::string> trace();
    static void clearTrace();
    // Number of trace lines equal to `line`.
    static int traceCount(const std::string &line);
    // Number of trace lines starting with `prefix`.
    static int tracePrefixCount(const std::string &prefix);
    static bool traced(const std::string &line) { return traceCount(line) > 0; }
};
