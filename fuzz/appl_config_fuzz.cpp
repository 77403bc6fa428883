// Application channel assignments as the registry could hold them: any
// application name and channel number, each of the three values present or
// not, of any type and size. ncdGetApplConfig must succeed exactly when all
// three are readable as a number (at most 4 bytes, read zero-extended) under
// a key the name may address, and report what is stored; what
// ncdSetApplConfig wrote must read back unchanged; the channel masks of an
// application name only channels of the table.
//
// The bench and the channel table, built by the first input, persist (the
// tick counter stands still, so the table stays fresh); every input starts
// with an empty registry.
#include <cstring>
#include <string>

#include "contract/registry.h"
#include "fuzz_input.h"
#include "ncd.h"
#include "services/vcan.h"

namespace {

const char SOFTWARE_KEY[] = MPX_REGISTRY_SOFTWARE "\\";
const char *const VALUE_NAMES[3] = {"hwType", "hwIndex", "hwChannel"};
constexpr size_t KEY_PATH_LIMIT = 99; // the library's key path buffer holds 99 characters

struct StoredValue {
    bool present;
    std::string data;
    bool readable() const { return present && data.size() <= 4; }
    uint32_t number() const
    {
        uint32_t v = 0;
        std::memcpy(&v, data.data(), data.size() < 4 ? data.size() : 4);
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzzFirstInput()) {
        fuzzResetSimulation();
        simdrv_add_driver_entry("FZ", "FZ", 1, 1, 0);
        simdrv_add_card("FZ", 0, 59, 0, 2);
        FUZZ_CHECK(ncdOpenDriver() == VSUCCESS);
    }
    simRegistryClear();

    FuzzInput in{data, size};
    const std::string appName = in.bytes(in.byte() & 0x7F).c_str();
    const uint32_t appChannel = in.u32();
    const uint8_t layout = in.byte();
    const std::string keyPath = SOFTWARE_KEY + appName + std::to_string(static_cast<int32_t>(appChannel));
    const bool addressable = appName.find('\\') == std::string::npos && keyPath.size() <= KEY_PATH_LIMIT;

    if (layout & 1)
        simRegistryCreateKey(keyPath.c_str());
    StoredValue stored[3];
    for (int v = 0; v < 3; v++) {
        stored[v].present = (layout >> (v + 1)) & 1;
        if (!stored[v].present)
            continue;
        const uint32_t type = in.byte();
        stored[v].data = in.bytes(in.byte() % 9);
        simRegistrySetValue(keyPath.c_str(), VALUE_NAMES[v], type, stored[v].data.data(),
                            static_cast<uint32_t>(stored[v].data.size()));
    }

    uint32_t got[3] = {0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE};
    const NcdStatus status = ncdGetApplConfig(appName.c_str(), appChannel, &got[0], &got[1], &got[2]);
    const bool readable = addressable && stored[0].readable() && stored[1].readable() && stored[2].readable();
    FUZZ_CHECK(status == (readable ? VSUCCESS : VERROR));
    for (int v = 0; v < 3; v++)
        FUZZ_CHECK(got[v] == (readable ? stored[v].number() : 0xEEEEEEEE));

    uint32_t masks[2] = {0xEEEEEEEE, 0xEEEEEEEE};
    if (vcanGetApplChannelMasks(appName.c_str(), masks)) {
        for (uint32_t mask : masks)
            FUZZ_CHECK((mask & (mask - 1)) == 0 && mask < (uint64_t{1} << canio_channel_count));
    }

    if (layout & 0x10) {
        const uint32_t wanted[3] = {in.u32(), in.u32(), in.u32()};
        const NcdStatus set = ncdSetApplConfig(appName.c_str(), appChannel, wanted[0], wanted[1], wanted[2]);
        FUZZ_CHECK(set == (addressable ? VSUCCESS : VERROR));
        if (addressable) {
            FUZZ_CHECK(ncdGetApplConfig(appName.c_str(), appChannel, &got[0], &got[1], &got[2]) == VSUCCESS);
            FUZZ_CHECK(std::memcmp(got, wanted, sizeof got) == 0);
        }
    }
    fuzzClearLogs();
    return 0;
}
