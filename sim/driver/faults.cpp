// Fault injection and the switches that make the driver take its
// alternative paths.
#include "driver.h"

namespace simdrv {

// Faults are tried in the order they were injected, and the first one that matches and has no
// passes left decides the error. Later faults do not see the call.
uint32_t takeFault(int op, const std::string &path, uint32_t code)
{
    auto &faults = driver().faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->op != op || (!it->anyPath && it->path != path))
            continue;
        // A fault with code 0 matches any request code; for other operations the code is not
        // compared.
        if (op == SIMDRV_OP_REQUEST && it->code != 0 && it->code != code)
            continue;
        // A fault still counting down spends a pass and the search goes on, so one call can count
        // down several faults and still meet one that fires.
        if (it->pass > 0) {
            it->pass--;
            continue;
        }
        uint32_t error = it->osError;
        // The error was copied first because erasing invalidates the iterator.
        if (it->once)
            faults.erase(it);
        return error;
    }
    return 0;
}

} // namespace simdrv

using namespace simdrv;

extern "C" {

void simdrv_inject_fault(int op, const char *path, uint32_t code, uint32_t osError, int once)
{
    simdrv_inject_fault_nth(op, path, code, osError, 1, once);
}

void simdrv_inject_fault_nth(int op, const char *path, uint32_t code, uint32_t osError, uint32_t nth, int once)
{
    Guard g;
    // For example, nth 3 stores pass 2: two matching calls go through and the third fails. Both 0
    // and 1 fire on the first match.
    driver().faults.push_back(
        Fault{op, path ? path : "", path == nullptr, code, osError, once != 0, nth > 1 ? nth - 1 : 0});
}

void simdrv_clear_faults(void)
{
    Guard g;
    driver().faults.clear();
}

void simdrv_set_tx_queue_full(const char *path, int full)
{
    Guard g;
    Driver &d = driver();
    // A null path changes only the switch for all devices; paths set one by one stay in their set.
    if (!path)
        d.txFullAll = full != 0;
    else if (full)
        d.txFullPaths.insert(path);
    else
        d.txFullPaths.erase(path);
}

void simdrv_set_64bit_kernel(int on)
{
    Guard g;
    driver().kernel64 = on != 0;
}

void simdrv_refuse_app_name(const char *name, int on)
{
    Guard g;
    Driver &d = driver();
    if (!name)
        d.refuseAllNames = on != 0;
    else if (on)
        d.refusedNames.insert(name);
    else
        d.refusedNames.erase(name);
}

void simdrv_set_busoff_on_deactivate(int on)
{
    Guard g;
    driver().busOffOnDeactivate = on != 0;
}

} // extern "C"
