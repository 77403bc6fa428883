// Measurement commands as a host could send them: DvCommand records of
// every code, accepted or not, with any field, through dvPutCommand and
// dvextPutCommand on a running extended measurement (achans 0 to 3 on the
// four channels of the default bench), with any transceiver types on achans
// 0 and 1 and any init access. The re-initialising commands get records of
// the host's own allocation, exactly as many as the command says (so a walk
// past them stops the run), or none. Every call must end in 1 or 0 with the
// interface's reason; codes a function does not take fail with 6; code 31
// marks every record it walks and no other.
//
// The measurement is set up once; each input starts from its state and the
// port's queue is emptied after it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/dv_bus_parameters.h"
#include "dll/dv_state.h"
#include "dv.h"
#include "fuzz_input.h"
#include "ncd.h"
#include "services/vcan.h"

namespace {

constexpr int ACHANS = 4;
constexpr uint32_t TRANSCEIVERS[] = {0, 2, 4, 5, 6, 11, 12, 251};

bool accepted(bool extended, uint32_t code)
{
    switch (code) {
    case 0:
    case 8:
    case 9:
    case 17:
    case 22: return true;
    case 16: return !extended;
    case 30:
    case 31: return extended;
    default: return false;
    }
}

void setUp(DvState *saved)
{
    fuzzResetSimulation();
    simdrv_load_default_bench();
    for (int a = 0; a < ACHANS; a++)
        FUZZ_CHECK(ncdSetApplConfig("Lyrax", a, 59, a / 2, a % 2) == VSUCCESS);
    FUZZ_CHECK(dvDriverType() == DV_DRIVER_TYPE);
    DvExtVersion version;
    std::memset(&version, 0, sizeof version);
    version.flags = DV_EXTVER_APPID;
    version.appid = 1;
    FUZZ_CHECK(dvextGetVersion(&version) == 1);
    DvExtChip chips[ACHANS];
    std::memset(chips, 0, sizeof chips);
    for (DvExtChip &chip : chips) {
        chip.params = dvBusParameters();
        chip.validFlags = DV_EXTCHIP_SETUP;
        chip.channelUsed = 1;
    }
    DvMeasureSetup setup;
    std::memset(&setup, 0, sizeof setup);
    FUZZ_CHECK(dvextMeasureInit(chips, ACHANS, &setup) == 1);
    FUZZ_CHECK(dvMeasureStart() == 1);
    *saved = dvState;
}

// A DvChipParams of the input's bytes, in memory of its own, or null.
DvChipParams *chipParams(FuzzInput &in, std::vector<void *> *owned)
{
    if (in.byte() & 1)
        return nullptr;
    auto *p = static_cast<DvChipParams *>(std::malloc(sizeof(DvChipParams)));
    std::memset(p, 0, sizeof *p);
    const std::string bytes = in.bytes(sizeof *p);
    std::memcpy(p, bytes.data(), bytes.size());
    if (in.byte() & 1)
        p->chipType = (in.byte() & 1) ? DV_CHIP_527 : DV_CHIP_1000;
    owned->push_back(p);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static DvState saved;
    if (fuzzFirstInput())
        setUp(&saved);
    dvState = saved;

    FuzzInput in{data, size};
    const uint8_t types = in.byte();
    dvState.achans[0].transceiverType = TRANSCEIVERS[types & 7];
    dvState.achans[1].transceiverType = TRANSCEIVERS[(types >> 3) & 7];
    if (types & 0x40)
        dvState.initMask &= in.byte();

    while (in.left() > 0) {
        const uint8_t selector = in.byte();
        const bool extended = selector & 0x80;
        // Mostly the codes the functions know, now and then any code.
        uint32_t code = selector & 0x1F;
        if (selector & 0x40)
            code = in.u32();
        DvCommand command;
        std::memset(&command, 0, sizeof command);
        const std::string bytes = in.bytes(sizeof command);
        std::memcpy(&command, bytes.data(), bytes.size());
        command.code = code;

        std::vector<void *> owned;
        int32_t records = 0;
        std::vector<DvExtChip> before;
        if (code == 16) {
            command.payload.reinit.chipParams1 = chipParams(in, &owned);
            command.payload.reinit.chipParams2 = chipParams(in, &owned);
        } else if (code == 31) {
            const int32_t count = static_cast<int8_t>(in.byte()) % 41;
            command.payload.extReinit.chipCount = count;
            records = count > 0 ? count : 0;
            DvExtChip *chips = nullptr;
            if (records > 0 && !(in.byte() & 1)) {
                chips = static_cast<DvExtChip *>(std::malloc(sizeof(DvExtChip) * records));
                for (int32_t r = 0; r < records; r++) {
                    std::memset(&chips[r], 0, sizeof chips[r]);
                    const std::string chip = in.bytes(8);
                    std::memcpy(&chips[r], chip.data(), chip.size()); // chip type and txrq mode
                    chips[r].params.btr1 = in.byte();
                    chips[r].validFlags = in.byte() & 3;
                    chips[r].channelUsed = in.byte() & 1;
                }
                before.assign(chips, chips + records);
                owned.push_back(chips);
            }
            command.payload.extReinit.chips = chips;
        }

        dvState.lastError = 0;
        const int32_t result = extended ? dvextPutCommand(&command) : dvPutCommand(&command);
        FUZZ_CHECK(result == 0 || result == 1);
        if (!accepted(extended, code)) {
            FUZZ_CHECK(result == 0 && dvState.lastError == DV_ERR_UNKNOWN_COMMAND);
        } else if (result == 0 && code != 17 && code != 22 && !(extended && (code == 0 || code == 9 || code == 30))) {
            // A failure says why (the commands left open set nothing).
            FUZZ_CHECK(dvState.lastError != 0 && dvState.lastError != DV_ERR_UNKNOWN_COMMAND);
        }
        if (code == 31 && extended && !before.empty()) {
            const auto *chips = command.payload.extReinit.chips;
            for (int32_t r = 0; r < records; r++) {
                if (r >= MPX_MAX_ACHANS) {
                    FUZZ_CHECK(std::memcmp(&chips[r], &before[r], sizeof chips[r]) == 0);
                    continue;
                }
                FUZZ_CHECK(chips[r].channelInitialised <= 1);
                FUZZ_CHECK((chips[r].validFlags & before[r].validFlags) == before[r].validFlags);
            }
        }
        for (void *p : owned)
            std::free(p);
    }

    vcanFlushReceiveQueue(saved.portHandle);
    fuzzClearLogs();
    return 0;
}
