// candrv serve as the serve benchmarks run it: its own process, on a bench
// file, listening on a free port of 127.0.0.1, its log left out.
#pragma once

#include <cstdint>
#include <string>

#include "child_process.h"
#include "thread_cpu.h"

namespace benchchild {

class CandrvServer {
public:
    // *error says why it did not get ready.
    CandrvServer(const std::string &candrv, const std::string &benchFile, std::string *error);

    uint16_t port() const { return port_; }
    // CPU seconds of its main thread, the one that serves; and of the
    // simulated driver's threads beside it, which carry the buses.
    double cpuSeconds() const { return threadCpuSeconds(process_.pid(), process_.pid()); }
    double driverCpuSeconds() const { return namedThreadsCpuSeconds(process_.pid(), DRIVER_THREADS); }

private:
    ChildProcess process_;
    uint16_t port_ = 0;
};

} // namespace benchchild
