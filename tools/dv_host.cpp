#include "dv_host.h"

#include <cstring>
#include <vector>

namespace dvhost {

const char *setUp(bool extended, uint32_t achans, uint32_t appid, const DvChipParams &params, uint16_t timerRate)
{
    const DvMeasureSetup setup = {0, timerRate};
    if (!extended) {
        DvVersion version;
        std::memset(&version, 0, sizeof version);
        version.appid = appid;
        if (dvGetVersion(&version) != 1)
            return "dvGetVersion";
        return dvMeasureInit(&params, &params, &setup) == 1 ? nullptr : "dvMeasureInit";
    }
    std::vector<DvExtChip> chips(achans);
    std::memset(chips.data(), 0, chips.size() * sizeof(DvExtChip));
    DvExtVersion version;
    std::memset(&version, 0, sizeof version);
    version.flags = DV_EXTVER_APPID | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
    version.appid = appid;
    version.extChipType = chips.data();
    version.nchan = static_cast<int32_t>(achans);
    if (dvextGetVersion(&version) != 1)
        return "dvextGetVersion";
    for (DvExtChip &chip : chips) {
        chip.params = params;
        chip.validFlags |= DV_EXTCHIP_SETUP;
        chip.channelUsed = 1;
    }
    return dvextMeasureInit(chips.data(), static_cast<int32_t>(achans), &setup) == 1 ? nullptr : "dvextMeasureInit";
}

} // namespace dvhost
