/*
 * Reads processor times out of the text files under /proc. Threads may end while they are being
 * counted, so a file that cannot be opened reads as empty text and leads to NaN or a skipped
 * thread, not to a failure.
 */
#include "thread_cpu.h"

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace benchchild {

namespace {

std::string taskPath(pid_t pid, pid_t tid) { return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid); }

std::string text(const std::string &path)
{
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace

double threadCpuSeconds(pid_t pid, pid_t tid)
{
    const std::string stat = text(taskPath(pid, tid) + "/stat");
    // The name stands in parentheses and may itself hold spaces or a ')', so only the last one
    // marks its end.
    const size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return NAN;
    // After the name: state, then fields 4 to 13, then utime and stime.
    std::istringstream fields(stat.substr(name + 2));
    std::string field;
    for (int i = 3; i <= 13; i++)
        fields >> field;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    // The counts are in clock ticks: 150 and 50 at 100 ticks a second make 2 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double namedThreadsCpuSeconds(pid_t pid, const std::string &prefix)
{
    double seconds = 0;
    DIR *tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!tasks)
        return NAN;
    while (const dirent *entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        // atoi gives 0 for "." and "..", which drops them here.
        if (tid <= 0 || text(taskPath(pid, tid) + "/comm").compare(0, prefix.size(), prefix) != 0)
            continue;
        const double thread = threadCpuSeconds(pid, tid);
        seconds += std::isnan(thread) ? 0 : thread; // ended in between
    }
    closedir(tasks);
    return seconds;
}

} // namespace benchchild
