// Whole measurements through the exports, as a host runs them; the Windows
// host test runs the same cycles through the DLL.
#include <gtest/gtest.h>

#include "measurement_cycles.h"
#include "sim_fixture.h"

namespace {

const cycles::Api LINKED = {
    simdrv_reset,
    simdrv_load_default_bench,
    simdrv_set_channel_bus,
    simdrv_advance_us,
    simdrv_inject_frame,
    simdrv_inject_error_frame,
    simdrv_set_chip_state,
    simdrv_set_bus_load,
    simdrv_open_handles,
    ncdSetApplConfig,
    dvDriverType,
    dvGetVersion,
    dvextGetVersion,
    dvMeasureInit,
    dvextMeasureInit,
    dvMeasureStart,
    dvMeasureStop,
    dvBoardStatus,
    dvError,
    dvShutDown,
    dvPutCommand,
    dvextPutCommand,
    dvGetEvent,
    dvextGetEvent,
    dvGetBufferState,
};

void expectOk(bool ok, const std::string &what) { EXPECT_TRUE(ok) << what; }

using WholeMeasurement = SimTest;

TEST_F(WholeMeasurement, Classic) { cycles::runClassic(LINKED, expectOk); }

TEST_F(WholeMeasurement, Extended) { cycles::runExtended(LINKED, expectOk); }

// A host may run both interfaces one after the other in one process.
TEST_F(WholeMeasurement, ClassicThenExtended)
{
    cycles::runClassic(LINKED, expectOk);
    cycles::runExtended(LINKED, expectOk);
}

} // namespace
