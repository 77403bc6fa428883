// The simulated platform's handle table, shared by its files: every handle
// the platform gives out (devices, named objects, registry keys) is an
// object here, behind one lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sim/sim_platform.h"

namespace simplatform {

// The simulated driver's producer thread signals events and serves handles
// while the library runs, so the platform's tables are guarded.
std::recursive_mutex &lock();
using Guard = std::lock_guard<std::recursive_mutex>;

enum class Kind { Device, Mutex, Event, Key };

struct Object {
    Kind kind;
    std::unique_ptr<SimDeviceFile> device; // Device
    std::string name;                      // Mutex, Event (may be empty), Key (path)
    bool signalled = false;                // Event
};

// Callers hold the lock.
PlatHandle addObject(Object object);
Object *findObject(PlatHandle handle);
void eraseObject(PlatHandle handle);

// Sets the thread's last error and returns 0 (the Win32 failure result).
int failWith(uint32_t error);

// Signals an event of the host's own, which names no object here
// (sim_host_events.cpp). Called without the lock.
void signalHostEvent(PlatHandle event);

} // namespace simplatform
