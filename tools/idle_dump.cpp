#include "idle_dump.h"

#include <cmath>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#endif

namespace eventpaths {

#ifdef _WIN32

double idleDumpShare() { return NAN; }

#else

namespace {

// A short run's cost is taken from a long one's, so that neither the
// start-up nor the end counts.
constexpr double SHORT_RUN_S = 0.05, LONG_RUN_S = 1.05;

std::string candrvPath()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    const std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "candrv";
}

double seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The processor time (user and system) of one `candrv dump -T runSeconds`
// on the default bench, with nothing on the bus; negative when it failed.
double dumpCpuSeconds(const std::string &candrv, double runSeconds)
{
    const std::string limit = std::to_string(runSeconds);
    const pid_t child = fork();
    if (child == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);      // its closing count of lost events too
        unsetenv("MIRVAK_PELLOX_BENCH"); // the default bench, without other nodes
        execl(candrv.c_str(), "candrv", "--registry", "/nonexistent/idle-dump-registry", "dump", "-T", limit.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage use;
    if (child < 0 || wait4(child, &status, 0, &use) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return seconds(use.ru_utime) + seconds(use.ru_stime);
}

} // namespace

double idleDumpShare()
{
    const std::string candrv = candrvPath();
    if (access(candrv.c_str(), X_OK) != 0)
        return NAN;
    const double shortRun = dumpCpuSeconds(candrv, SHORT_RUN_S), longRun = dumpCpuSeconds(candrv, LONG_RUN_S);
    if (shortRun < 0 || longRun < 0)
        return NAN;
    return 100 * std::max(0.0, longRun - shortRun) / (LONG_RUN_S - SHORT_RUN_S);
}

#endif

} // namespace eventpaths
