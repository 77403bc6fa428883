// Where the Mirvak CAN drivers keep their installation in the registry, under
// HKEY_LOCAL_MACHINE: the kernel drivers' list (read by discovery, written by
// the simulated driver's bench) and the applications' channel assignments.
// Macros, so that a key path can be built by literal concatenation.
#pragma once

#define MPX_REGISTRY_ROOT "SOFTWARE\\MIRVAK AB\\CANDriver 1.0"
#define MPX_REGISTRY_DRIVERS MPX_REGISTRY_ROOT "\\Drivers"
#define MPX_REGISTRY_SOFTWARE MPX_REGISTRY_ROOT "\\Software"
