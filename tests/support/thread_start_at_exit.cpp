// Windows test programs run under Wine, and there a process that ends while
// one of its threads is still starting can die of a segmentation fault inside
// Wine: the ending stops the thread in its start-up, before its signal
// handling is in place. GoogleTest starts such a thread: the first time a
// thread uses one of its thread-local values (a SCOPED_TRACE, a failure), it
// starts a watcher that lives until the process ends, so in a short test the
// watcher is often still starting as the program exits. The exit therefore
// waits until every other thread of the process has started, which a thread
// shows by its thread attach.
#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>
#include <iterator>

namespace {

SRWLOCK lock = SRWLOCK_INIT;
DWORD attached[1024]; // threads that have attached and not yet detached
size_t attachedCount = 0;

// Called by the loader in each thread (the CRT runs the .CRT$XL* callbacks),
// before the process's entry point for the main thread.
void NTAPI onThread(PVOID, DWORD reason, PVOID)
{
    const DWORD self = GetCurrentThreadId();
    AcquireSRWLockExclusive(&lock);
    if ((reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) && attachedCount < std::size(attached)) {
        attached[attachedCount++] = self;
    } else if (reason == DLL_THREAD_DETACH) {
        for (size_t i = 0; i < attachedCount; i++)
            if (attached[i] == self) {
                attached[i] = attached[--attachedCount];
                break;
            }
    }
    ReleaseSRWLockExclusive(&lock);
}

bool hasAttached(DWORD thread)
{
    AcquireSRWLockShared(&lock);
    bool found = false;
    for (size_t i = 0; i < attachedCount && !found; i++)
        found = attached[i] == thread;
    ReleaseSRWLockShared(&lock);
    return found;
}

// Whether a thread of this process, other than the caller, has not attached.
bool threadStarting()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    bool starting = false;
    for (BOOL more = Thread32First(snapshot, &entry); more && !starting; more = Thread32Next(snapshot, &entry))
        starting = entry.th32OwnerProcessID == GetCurrentProcessId() && entry.th32ThreadID != GetCurrentThreadId() &&
                   !hasAttached(entry.th32ThreadID);
    CloseHandle(snapshot);
    return starting;
}

// Bounded, so that a thread created suspended and never resumed cannot keep
// the program from ending.
void waitForThreadStarts()
{
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (threadStarting() && GetTickCount64() < deadline)
        Sleep(1);
}

[[maybe_unused]] const bool registered = std::atexit(waitForThreadStarts) == 0;

__attribute__((section(".CRT$XLY"), used)) PIMAGE_TLS_CALLBACK threadAttachCallback = onThread;

} // namespace
