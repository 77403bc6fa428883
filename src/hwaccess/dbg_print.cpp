// The diagnostic print routine: every layer's trace goes through here.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "hwaccess/canio.h"

namespace {

constexpr size_t LINE_SIZE = 1000;

#ifdef _WIN32

// The lines are the system C runtime's, whose _vsnprintf the DLL imports:
// mingw's vsnprintf is a printf of its own and writes %p in lower case.
void formatLine(char *text, size_t size, const char *format, va_list args) { _vsnprintf(text, size, format, args); }

#else

// The lines as the Windows C runtime renders them. The C library here writes
// %p as "0x1234abcd" or "(nil)", the Windows runtime as eight upper-case hex
// digits, padded to the width; the other conversions the lines use (d i u o
// x X c s, with flags, width, precision and 'l') render alike, so each is
// handed to the C library on its own. Anything else ('*', floating point,
// %n) ends the line there.
void formatLine(char *text, size_t size, const char *format, va_list args)
{
    size_t used = 0;
    auto append = [&](const char *piece, size_t length) {
        const size_t n = length < size - 1 - used ? length : size - 1 - used;
        std::memcpy(text + used, piece, n);
        used += n;
    };
    char piece[LINE_SIZE];
    const char *p = format;
    while (*p) {
        if (*p != '%') {
            const char *next = std::strchr(p, '%');
            const size_t length = next ? static_cast<size_t>(next - p) : std::strlen(p);
            append(p, length);
            p += length;
            continue;
        }
        const char *start = p++;
        while (*p && std::strchr("-+ #0", *p))
            p++;
        int width = 0;
        for (; *p >= '0' && *p <= '9'; p++)
            width = width < static_cast<int>(LINE_SIZE) ? width * 10 + (*p - '0') : width;
        if (*p == '.') {
            p++;
            while (*p >= '0' && *p <= '9')
                p++;
        }
        const bool isLong = *p == 'l';
        if (isLong)
            p++;
        const char conversion = *p;
        if (!conversion || (isLong && !std::strchr("diuoxX", conversion)))
            break;
        p++;
        char directive[32];
        const size_t directiveLength = static_cast<size_t>(p - start);
        if (directiveLength >= sizeof directive)
            break;
        std::memcpy(directive, start, directiveLength);
        directive[directiveLength] = '\0';

        int length;
        switch (conversion) {
        case '%': length = std::snprintf(piece, sizeof piece, "%%"); break;
        case 'd':
        case 'i':
            length = isLong ? std::snprintf(piece, sizeof piece, directive, va_arg(args, long))
                            : std::snprintf(piece, sizeof piece, directive, va_arg(args, int));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            length = isLong ? std::snprintf(piece, sizeof piece, directive, va_arg(args, unsigned long))
                            : std::snprintf(piece, sizeof piece, directive, va_arg(args, unsigned));
            break;
        case 'c': length = std::snprintf(piece, sizeof piece, directive, va_arg(args, int)); break;
        case 's': {
            const char *s = va_arg(args, const char *);
            length = std::snprintf(piece, sizeof piece, directive, s ? s : "(null)");
            break;
        }
        case 'p': {
            char digits[16];
            const uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(args, void *));
            std::snprintf(digits, sizeof digits, "%08lX", static_cast<unsigned long>(value));
            length = std::snprintf(piece, sizeof piece, std::strchr(directive, '-') ? "%-*s" : "%*s", width, digits);
            break;
        }
        default: length = -1;
        }
        if (length < 0)
            break;
        append(piece, static_cast<size_t>(length) < sizeof piece ? static_cast<size_t>(length) : sizeof piece - 1);
    }
    text[used] = '\0';
}

#endif

} // namespace

// Always on; no level. Callers print between a failing device call and
// canio_map_error, and the debugger output may change the last error, so it
// is saved and put back.
void dbgPrint(const char *format, ...)
{
    if (!format)
        return;
    uint32_t lastError = platGetLastError();
    char text[LINE_SIZE];
    va_list args;
    va_start(args, format);
    formatLine(text, sizeof text, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0'; // not every C runtime terminates a cut text
    platOutputDebugString(text);
    platSetLastError(lastError);
}
