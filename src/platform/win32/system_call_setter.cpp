// The setter of the system call table, built into the test DLL only.
#include <cstring>

#include "platform/win32/system_calls.h"

extern "C" int platSetSystemCall(const char *name, PlatSystemCall fn)
{
    int found = 0;
    for (PlatSystemCallEntry &entry : platSystemCalls) {
        if (name && std::strcmp(entry.name, name) != 0)
            continue;
        entry.current = fn && name ? fn : entry.original;
        found = 1;
    }
    return found;
}
