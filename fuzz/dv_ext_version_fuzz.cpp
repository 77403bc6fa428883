// The measurement set-up records as a host could fill them: DvExtVersion
// with any flags, application id and capacity over a DvExtChip array of
// exactly that many records (or none), achans assigned in the registry to
// the bench's channels, to absent hardware or not at all, then
// dvextMeasureInit over the same records with any bus parameters, and
// dvMeasureInit with two DvChipParams of any bytes. Every record is of the
// host's own allocation, so a read or write past it stops the run. The
// checks: results are 1 or 0 with a reason; flags with one of 0x08 and 0x10
// fail with 251 and change nothing; the returned flags and nchan are as the
// interface defines them; the library only ever adds validFlags bits; no
// device is left open after the shut-down.
//
// The bench and the channel table are built once; each input starts with a
// fresh measurement interface and an empty registry.
#include <cstdlib>
#include <cstring>

#include "dll/dv_state.h"
#include "dv.h"
#include "fuzz_input.h"
#include "ncd.h"

namespace {

constexpr int ASSIGNED_ACHANS = 8;
constexpr int MAX_RECORDS = 40;
// Application ids and the names they select (3 is none: "Default").
struct App {
    uint32_t appid;
    const char *name;
};
constexpr App APPS[] = {{0, "Default"}, {1, "Lyrax"}, {2, "Ostrin"}, {4, "Pendra"}, {16, "Lyrax"}, {3, "Default"}};

// The bench: hardware types the set-up treats apart, one card each.
struct BenchCard {
    uint32_t hwType;
    int channels;
};
constexpr BenchCard CARDS[] = {{2, 2}, {40, 1}, {42, 1}, {48, 1}, {8, 1}, {59, 1}};
constexpr int CARD_COUNT = sizeof CARDS / sizeof CARDS[0];

void buildBench()
{
    fuzzResetSimulation();
    simdrv_add_driver_entry("FZ", "FZ", CARD_COUNT, 1, 0);
    for (int c = 0; c < CARD_COUNT; c++)
        FUZZ_CHECK(simdrv_add_card("FZ", c, CARDS[c].hwType, 0, CARDS[c].channels) >= 0);
    simdrv_set_card_versions(2, 1, 30, 182, 0x0300, 0, 0, 0); // the type-42 card by its version
    FUZZ_CHECK(ncdOpenDriver() == VSUCCESS);
}

// Achan a of the application: a channel of the bench, hardware that is not
// there, or nothing.
void assign(FuzzInput &in, const char *app)
{
    for (int a = 0; a < ASSIGNED_ACHANS; a++) {
        const uint8_t how = in.byte();
        if (how & 0x80)
            continue;
        const int card = how % CARD_COUNT;
        uint32_t hwType = CARDS[card].hwType;
        uint32_t hwChannel = (how >> 3) & 1;
        if (how & 0x40)
            hwType = in.byte();
        FUZZ_CHECK(ncdSetApplConfig(app, a, hwType, 0, hwChannel) == VSUCCESS);
    }
}

DvExtChip *records(FuzzInput &in, int32_t count)
{
    if (count <= 0)
        return nullptr;
    auto *chips = static_cast<DvExtChip *>(std::malloc(sizeof(DvExtChip) * count));
    for (int32_t r = 0; r < count; r++) {
        std::memset(&chips[r], 0, sizeof chips[r]);
        const std::string params = in.bytes(sizeof chips[r].params);
        std::memcpy(&chips[r].params, params.data(), params.size());
        chips[r].validFlags = in.byte();
        chips[r].channelUsed = static_cast<int8_t>(in.byte());
    }
    return chips;
}

void checkOnlyAdded(const DvExtChip *after, const DvExtChip *before, int32_t count)
{
    for (int32_t r = 0; r < count; r++)
        FUZZ_CHECK((after[r].validFlags & before[r].validFlags) == before[r].validFlags);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzzFirstInput())
        buildBench();
    simRegistryClear();
    simClearMessageBoxes();

    FuzzInput in{data, size};
    const uint8_t flags = in.byte();
    const App &app = APPS[in.byte() % (sizeof APPS / sizeof APPS[0])];
    assign(in, app.name);
    FUZZ_CHECK(dvDriverType() == DV_DRIVER_TYPE);

    // dvextGetVersion.
    DvExtVersion version;
    std::memset(&version, 0, sizeof version);
    version.flags = flags & 0x1F;
    version.appid = app.appid;
    const int32_t capacity = static_cast<int8_t>(in.byte()) % (MAX_RECORDS + 1);
    version.nchan = capacity;
    const bool withRecords = !(in.byte() & 1);
    // Records are there for the capacity the host gives; the library fills
    // them only when asked with both 0x08 and 0x10.
    const int32_t count = withRecords ? capacity : 0;
    DvExtChip *chips = records(in, count);
    DvExtChip *before = nullptr;
    if (count > 0) {
        before = static_cast<DvExtChip *>(std::malloc(sizeof(DvExtChip) * count));
        std::memcpy(before, chips, sizeof(DvExtChip) * count);
    }
    version.extChipType = chips;
    const uint32_t flagsIn = version.flags;
    const int32_t result = dvextGetVersion(&version);
    const bool halfAsked = ((flagsIn & DV_EXTVER_CHIP_TYPES) != 0) != ((flagsIn & DV_EXTVER_NCHAN) != 0);
    if (halfAsked) {
        FUZZ_CHECK(result == 0 && dvState.lastError == DV_ERR_WRONG_PARAMETER);
        FUZZ_CHECK(version.flags == flagsIn && version.nchan == capacity);
    } else {
        FUZZ_CHECK(result == 1);
        FUZZ_CHECK((version.flags & (DV_EXTVER_VERSIONS | DV_EXTVER_NCHAN)) == (DV_EXTVER_VERSIONS | DV_EXTVER_NCHAN));
        FUZZ_CHECK(version.dllVersion == 0x0440 && version.reserved12 == 0);
        FUZZ_CHECK(version.nchan <= ASSIGNED_ACHANS);
        FUZZ_CHECK((flagsIn & DV_EXTVER_NCHAN) ? version.nchan <= capacity : version.nchan >= 0);
    }
    if ((flagsIn & (DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN)) != (DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN) && count > 0)
        FUZZ_CHECK(std::memcmp(chips, before, sizeof(DvExtChip) * count) == 0);
    checkOnlyAdded(chips, before, count);
    for (int32_t r = 0; r < count; r++)
        if ((chips[r].validFlags & ~before[r].validFlags) & 0x80)
            FUZZ_CHECK(chips[r].params.chipType == 0 || chips[r].params.chipType == 1 ||
                       chips[r].params.chipType == 200 || chips[r].params.chipType == 1000);

    // dvextMeasureInit over the same records, with the host's bus parameters.
    DvMeasureSetup setup;
    std::memset(&setup, 0, sizeof setup);
    setup.timerRate = static_cast<uint16_t>(in.u32());
    for (int32_t r = 0; r < count; r++) {
        const std::string params = in.bytes(sizeof chips[r].params);
        std::memcpy(&chips[r].params, params.data(), params.size());
        chips[r].validFlags |= in.byte() & DV_EXTCHIP_SETUP;
        chips[r].channelUsed = in.byte() & 1;
    }
    if (count > 0)
        std::memcpy(before, chips, sizeof(DvExtChip) * count);
    const int32_t nchan = in.byte() & 1 ? count : version.nchan;
    if (nchan <= count || !chips) {
        const int32_t init = dvextMeasureInit(chips, nchan, &setup);
        FUZZ_CHECK(init == 0 || init == 1);
        FUZZ_CHECK(init == 1 || dvState.lastError != 0);
        checkOnlyAdded(chips, before, count);
        for (int32_t r = 0; r < count; r++)
            FUZZ_CHECK(chips[r].channelInitialised <= 1);
        for (int32_t r = nchan > 0 ? nchan : 0; r < count; r++)
            FUZZ_CHECK(std::memcmp(&chips[r], &before[r], sizeof chips[r]) == 0);
    }

    // dvMeasureInit with two records of any bytes.
    auto *params = static_cast<DvChipParams *>(std::malloc(2 * sizeof(DvChipParams)));
    const std::string bytes = in.bytes(2 * sizeof(DvChipParams));
    std::memset(params, 0, 2 * sizeof(DvChipParams));
    std::memcpy(params, bytes.data(), bytes.size());
    if (in.byte() & 1) {
        params[0].chipType = DV_CHIP_1000;
        params[1].chipType = DV_CHIP_527;
    }
    const int32_t classic = dvMeasureInit(&params[0], &params[1], &setup);
    FUZZ_CHECK(classic == 1 || dvState.lastError != 0);
    std::free(params);

    FUZZ_CHECK(dvShutDown() == 1);
    FUZZ_CHECK(simdrv_open_handles() == 0);
    std::free(chips);
    std::free(before);
    dvResetState();
    fuzzClearLogs();
    return 0;
}
