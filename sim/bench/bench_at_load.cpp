// The bench at load: as the shared library or the simulated-driver DLL
// loads, the driver installs the bench a host gets without a control call,
// in real time. Only those two link it; the tests start from the empty,
// manual bench that simdrv_reset gives.
#include <string>

#include "driver/driver.h"

namespace {

void installBenchAtLoad()
{
    simdrv_reset();
    if (!simdrv_load_host_bench()) {
        // The host runs on, on no bench; the reason goes where its developer
        // looks.
        simdrv::tellHost(std::string("mirvak_pellox: the bench file is not loaded: ") + simdrv_bench_error() + "\n");
        return;
    }
    simdrv_set_real_ticks(1);
    simdrv_set_realtime(1);
}

struct BenchAtLoad {
    BenchAtLoad() { installBenchAtLoad(); }
} benchAtLoad;

} // namespace
