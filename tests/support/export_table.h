// Every export of the library as a pointer of its declared type, one member
// per entry of the export list and named after it, so that a test reaches
// the library linked in and a Windows host reaches the DLL the same way.
#pragma once

#include <cstdint>

#include "dll/export_list.h"
#include "dv.h"
#include "ncd.h"

// The calling conventions of the list, with the names each is published
// under.
enum ExportConvention { STDCALL_BOTH, STDCALL_DECORATED, CDECL_PLAIN };

// The decorated name of a __stdcall export: _ncdOpenPort@24.
#define MPX_DECORATED_NAME(name, bytes) "_" #name "@" #bytes

struct ExportTable {
#define EXPORT_SLOT(name, bytes, convention) decltype(&::name) name;
    MPX_EXPORT_LIST(EXPORT_SLOT)
#undef EXPORT_SLOT
};

// The list says of each export what its declaration says: the calling
// convention, and the argument bytes, each argument a whole number of
// 32-bit stack words.
#if defined(__i386__)
struct Declared {
    bool stdcall;
    uint32_t argumentBytes;
};
template <typename... A> constexpr uint32_t stackBytes() { return ((uint32_t(sizeof(A) + 3) / 4 * 4) + ... + 0); }
template <typename R, typename... A> constexpr Declared declared(R(VCANAPI *)(A...))
{
    return {true, stackBytes<A...>()};
}
template <typename R, typename... A> constexpr Declared declared(R(VCANCDECL *)(A...))
{
    return {false, stackBytes<A...>()};
}
#define EXPORT_DECLARED(name, bytes, convention)                                                                       \
    static_assert(declared(&::name).stdcall == (convention != CDECL_PLAIN) &&                                          \
                      declared(&::name).argumentBytes == bytes,                                                        \
                  #name ": the export list says otherwise than the declaration");
MPX_EXPORT_LIST(EXPORT_DECLARED)
#undef EXPORT_DECLARED
#endif
