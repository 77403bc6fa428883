/* Calling conventions of the exports: callee-cleans (stdcall) for every ncd,
 * dv and dvext function, caller-cleans for the one cdecl export. */
#ifndef MIRVAK_PELLOX_VCAN_CALLCONV_H
#define MIRVAK_PELLOX_VCAN_CALLCONV_H

#if defined(_WIN32)
#define VCANAPI __stdcall
#define VCANCDECL __cdecl
#elif defined(__i386__)
#define VCANAPI __attribute__((stdcall))
#define VCANCDECL __attribute__((cdecl))
#else
#define VCANAPI
#define VCANCDECL
#endif

#if defined(_WIN32)
#define VCANEXPORT
#else
#define VCANEXPORT __attribute__((visibility("default")))
#endif

#endif
