// The diagnostic print routine: every layer's trace goes through here.
#include <cstdarg>
#include <cstdio>

#include "hwaccess/canio.h"

// Always on; no level. Callers print between a failing device call and
// canio_map_error, and the debugger output may change the last error, so it
// is saved and put back.
void dbgPrint(const char *format, ...)
{
    if (!format)
        return;
    uint32_t lastError = platGetLastError();
    char text[1000];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0'; // not every C runtime terminates a cut text
    platOutputDebugString(text);
    platSetLastError(lastError);
}
