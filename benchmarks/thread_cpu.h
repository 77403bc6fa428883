// What a process's threads have cost: the processor time (user and system)
// that Linux counts for each in /proc/PID/task, so that a server's serving
// thread and the simulated driver's own threads are told apart.
#pragma once

#include <sys/types.h>

#include <string>

namespace benchchild {

// The simulated driver names each of its own threads so.
constexpr char DRIVER_THREADS[] = "simdrv ";

// CPU seconds of one thread of the process (its main thread: tid == pid);
// NaN when it is gone.
double threadCpuSeconds(pid_t pid, pid_t tid);
// CPU seconds of the process's threads whose names start with `prefix`,
// added up; 0 when none is named so.
double namedThreadsCpuSeconds(pid_t pid, const std::string &prefix);

} // namespace benchchild
