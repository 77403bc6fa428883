// Process-wide state that the library's own code reaches on every event:
// hidden in the shared library, so that it is addressed at its own place
// rather than through the global offset table. A DLL has no such table.
#pragma once

#if defined(_WIN32)
#define MPX_LIBRARY_LOCAL
#else
#define MPX_LIBRARY_LOCAL __attribute__((visibility("hidden")))
#endif
