// The library's exports, one line each: the name, the bytes of its
// arguments, and its calling convention with the names it is published
// under:
//   STDCALL_BOTH       __stdcall, under its plain and its decorated name
//                      (_ncdOpenPort@24)
//   STDCALL_DECORATED  __stdcall, under its decorated name only
//   CDECL_PLAIN        __cdecl, under its plain name only
// The build writes the module-definition files, the import library, the
// shared object's version script and the export table the tests expect
// from this list, and reads it line by line: keep one X(...) a line.
// The tests call MPX_EXPORT_LIST with a macro of their own and take each
// pointer type from the declaration.
#pragma once

// Expands X once per export with name, argument bytes and convention, and puts nothing between the
// entries, so the caller's X must supply its own separators. The byte count is what a stdcall name
// carries after the @, at four bytes per argument slot on 32-bit Windows: ncdOpenPort has six
// arguments, hence 24, and ncdSetReceiveMode has 12 although two of its three are single bytes.
// Changing a signature means changing its count here. Inside the macro, notes must use the block
// form, since a line comment would swallow the continued lines, and each line but the last needs
// its backslash.
#define MPX_EXPORT_LIST(X)                                                                                             \
    X(ncdOpenDriver, 0, STDCALL_BOTH)                                                                                  \
    X(ncdGetDriverConfig, 8, STDCALL_BOTH)                                                                             \
    X(ncdCloseDriver, 0, STDCALL_BOTH)                                                                                 \
    X(ncdSetDebugLevel, 4, STDCALL_BOTH)                                                                               \
    X(ncdGetChannelIndex, 12, STDCALL_BOTH)                                                                            \
    X(ncdGetChannelMask, 12, STDCALL_BOTH)                                                                             \
    X(ncdSetApplConfig, 20, STDCALL_BOTH)                                                                              \
    X(ncdGetApplConfig, 20, STDCALL_BOTH)                                                                              \
    X(ncdOpenPort, 24, STDCALL_BOTH)                                                                                   \
    X(ncdClosePort, 4, STDCALL_BOTH)                                                                                   \
    X(ncdSetChannelMode, 16, STDCALL_BOTH)                                                                             \
    X(ncdSetChannelTransceiver, 20, STDCALL_BOTH)                                                                      \
    X(ncdSetChannelOutput, 12, STDCALL_BOTH)                                                                           \
    X(ncdSetChannelParams, 12, STDCALL_BOTH)                                                                           \
    X(ncdSetChannelParamsC200, 16, STDCALL_BOTH)                                                                       \
    X(ncdSetChannelBitrate, 12, STDCALL_BOTH)                                                                          \
    X(ncdSetChannelAcceptance, 12, STDCALL_BOTH)                                                                       \
    X(ncdAddAcceptanceRange, 16, STDCALL_BOTH)                                                                         \
    X(ncdRemoveAcceptanceRange, 16, STDCALL_BOTH)                                                                      \
    X(ncdResetAcceptance, 12, STDCALL_BOTH)                                                                            \
    X(ncdSetReceiveMode, 12, STDCALL_BOTH)                                                                             \
    X(ncdSetTimerRate, 8, STDCALL_BOTH)                                                                                \
    X(ncdResetClock, 4, STDCALL_BOTH)                                                                                  \
    X(ncdSetNotification, 12, STDCALL_BOTH)                                                                            \
    X(ncdActivateChannel, 8, STDCALL_BOTH)                                                                             \
    X(ncdDeactivateChannel, 8, STDCALL_BOTH)                                                                           \
    X(ncdTransmit, 12, STDCALL_BOTH)                                                                                   \
    X(ncdReceive1, 8, STDCALL_BOTH)                                                                                    \
    X(ncdReceive, 20, STDCALL_BOTH)                                                                                    \
    X(ncdRequestStatistic, 8, STDCALL_BOTH)                                                                            \
    X(ncdRequestChipState, 8, STDCALL_BOTH)                                                                            \
    X(ncdFlushTransmitQueue, 8, STDCALL_BOTH)                                                                          \
    X(ncdFlushReceiveQueue, 4, STDCALL_BOTH)                                                                           \
    X(ncdGetReceiveQueueLevel, 8, STDCALL_BOTH)                                                                        \
    X(ncdGetState, 4, STDCALL_BOTH)                                                                                    \
    X(ncdGetPortInfo, 8, STDCALL_DECORATED)                                                                            \
    X(ncdGetChannelStatus, 8, STDCALL_DECORATED)                                                                       \
    X(ncdGetChannelVersion, 16, STDCALL_BOTH)                                                                          \
    X(ncdGetErrorString, 4, STDCALL_BOTH)                                                                              \
    X(ncdGetEventString, 4, STDCALL_BOTH)                                                                              \
    /* the measurement interface */                                                                                    \
    X(dvDriverType, 0, STDCALL_BOTH)                                                                                   \
    X(dvBoardInit, 4, STDCALL_BOTH)                                                                                    \
    X(dvDownload, 4, STDCALL_BOTH)                                                                                     \
    X(dvGetVersion, 4, STDCALL_BOTH)                                                                                   \
    X(dvextGetVersion, 4, STDCALL_BOTH)                                                                                \
    X(dvMeasureInit, 12, STDCALL_BOTH)                                                                                 \
    X(dvextMeasureInit, 12, STDCALL_BOTH)                                                                              \
    X(dvMeasureStart, 0, STDCALL_BOTH)                                                                                 \
    X(dvMeasureStop, 0, STDCALL_BOTH)                                                                                  \
    X(dvBoardStatus, 0, STDCALL_BOTH)                                                                                  \
    X(dvClearFifo, 0, STDCALL_BOTH)                                                                                    \
    X(dvErrorChip, 0, STDCALL_BOTH)                                                                                    \
    X(dvError, 0, STDCALL_BOTH)                                                                                        \
    X(dvShutDown, 0, STDCALL_BOTH)                                                                                     \
    X(dvSetTimeHandler, 4, STDCALL_BOTH)                                                                               \
    X(dvSetMsTimerHandler, 4, STDCALL_BOTH)                                                                            \
    X(dvPutCommand, 4, STDCALL_BOTH)                                                                                   \
    X(dvextPutCommand, 4, STDCALL_BOTH)                                                                                \
    X(dvGetEvent, 4, STDCALL_BOTH)                                                                                     \
    X(dvextGetEvent, 4, STDCALL_BOTH)                                                                                  \
    X(dvGetBufferState, 0, STDCALL_BOTH)                                                                               \
    X(dvPassEventHandle, 4, STDCALL_BOTH)                                                                              \
    X(CANDRVGetModuleParameters, 20, CDECL_PLAIN)
