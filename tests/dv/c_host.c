/* A measurement host written in C against the shared library alone: its
 * public headers and the simulated driver's control API, nothing of the
 * library's insides. It builds a bench, loads the driver, learns versions
 * and hardware through both queries and sets both interfaces up, and looks
 * at what the simulated operating system saw. Exit status 0 = all held. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mirvak_pellox.h"
#include "simdrv.h"

/* Counted by CHECK and turned into the exit status at the end of main. */
static int failures = 0;

/* Reports a failed condition with its place and text and goes on, so one run shows each check that
   fails. The do-while makes it a single statement that takes its semicolon like a call, and the
   condition is evaluated once, which matters because many checks contain the call under test. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond);                                                 \
            failures++;                                                                                                \
        }                                                                                                              \
    } while (0)

/* Looks for a whole line, its newline included, among the lines logged since the last clear. A
   line that cannot be fetched (a negative result) is passed over before its text is compared. */
static int debugLineShown(const char *line)
{
    char text[256];
    for (int i = 0; i < simdrv_debug_line_count(); i++)
        if (simdrv_debug_line(i, text, sizeof text) >= 0 && strcmp(text, line) == 0)
            return 1;
    return 0;
}

/* Checks box i for its exact text, title and style 0. The style starts at 99 so that a value left
   unwritten does not pass, and the buffers are compared only after the box was fetched. */
static int boxShown(int i, const char *text, const char *title)
{
    char t[256];
    char h[64];
    uint32_t style = 99;
    return simdrv_message_box(i, t, sizeof t, h, sizeof h, &style) && strcmp(t, text) == 0 && strcmp(h, title) == 0 &&
           style == 0;
}

/* btr0 stays 0 from the memset, which means prescaler 1; 0x1C gives 13 and 2, thus 16 quanta, and
   8000000 / 16 = 500000. */
static DvChipParams chip1000(void)
{
    DvChipParams p;
    memset(&p, 0, sizeof p);
    p.chipType = DV_CHIP_1000;
    p.btr1 = 0x1C; /* 500 kbit/s */
    p.acceptance.chip1000.acceptanceMode = DV_ACCEPT_BOTH;
    return p;
}

int main(void)
{
    /* The bench has to stand before the library loads its driver. The reset comes first because it
       would undo the platform, cards and entries set after it. */
    simdrv_reset();
    CHECK(simdrv_set_platform(SIMDRV_PLATFORM_NT) == 1);
    simdrv_clear_debug_lines();
    simdrv_clear_message_boxes();
    simdrv_add_driver_entry("MVKD", "MVKD", 4, 1, -1);
    /* The result is the card's number, which the calls below use to address it: card 0 has two
       channels, card 1 has one. */
    CHECK(simdrv_add_card("MVKD", 0, 2, 0, 2) == 0);
    CHECK(simdrv_add_card("MVKD", 1, 40, 0, 1) == 1);
    simdrv_set_card_versions(0, 1, 30, 100, 0, 0, 0, 0); /* old firmware */
    simdrv_set_channel_info(0, 1, NULL, 5, 0, 0);        /* no bus power on MVKD0b */
    CHECK(simdrv_set_channel_bit_timing(1, 0, 125000, 13, 2, 1, 1) == 1);
    /* The application's channels 0 and 1 go to the two channels of the first card and channel 2 to
       the second card. The set-ups below find their hardware through these entries. */
    CHECK(ncdSetApplConfig("Lyrax", 0, 2, 0, 0) == VSUCCESS);
    CHECK(ncdSetApplConfig("Lyrax", 1, 2, 0, 1) == VSUCCESS);
    CHECK(ncdSetApplConfig("Lyrax", 2, 40, 0, 0) == VSUCCESS);

    /* Identification. */
    DvVersion version;
    memset(&version, 0, sizeof version);
    /* A value the query has to replace: it is 0 again after the successful call, which shows that
       the record was filled in. */
    version.appid = 1;
    CHECK(dvGetVersion(&version) == 0 && dvError() == DV_ERR_NOT_LOADED);
    /* This call loads the driver, so the same version query fails before it and succeeds after it. */
    CHECK(dvDriverType() == DV_DRIVER_TYPE);
    CHECK(debugLineShown("dvDriverType: mirvak_pellox.dll loaded\n"));
    CHECK(dvGetVersion(&version) == 1 && version.driverVersion == 464 && version.appid == 0);
    char name[256];
    CHECK(CANDRVGetModuleParameters(name, sizeof name, NULL, 0, 310) == 1);
    CHECK(strstr(name, "mirvak_pellox") != NULL);

    /* The card's own bit timing reaches the driver configuration. */
    static uint8_t buffer[VCAN_DRIVER_CONFIG_SIZE(3)];
    /* The channel entries follow the header directly in the buffer, whose size is computed for
       three of them. */
    const VcanChannelConfig *entries = (const VcanChannelConfig *)(buffer + VCAN_DRIVER_CONFIG_HEADER_SIZE);
    int32_t count = 3;
    /* Going in, count is the room in entries; coming out, it is the number of channels. Entry 2 is
       the second card's only channel, since the first card takes entries 0 and 1. */
    CHECK(ncdGetDriverConfig(&count, (VcanDriverConfig *)buffer) == VSUCCESS && count == 3);
    CHECK(entries[2].chipParams.bitRate == 125000 && entries[2].chipParams.tseg1 == 13);

    /* Classic set-up while another program holds MVKD0b's init device. */
    uint32_t error = 0;
    int hold = simdrv_hold_device("\\\\.\\MVKD0b.init", &error);
    CHECK(hold >= 0);
    /* A second hold fails with error 5, so the device is exclusive and the set-up below cannot get
       it either. */
    CHECK(simdrv_hold_device("\\\\.\\MVKD0b.init", &error) == -1 && error == 5);
    DvChipParams p = chip1000();
    DvMeasureSetup setup;
    memset(&setup, 0, sizeof setup);
    CHECK(dvMeasureInit(&p, &p, &setup) == 1);
    SimdrvClientState client;
    /* With the init device taken, the port's client is found on MVKD0b.2 instead, and the set-up
       still succeeds. */
    CHECK(simdrv_client_state("\\\\.\\MVKD0b.2", &client) == 1 && strcmp(client.appName, "Lyrax") == 0);
    CHECK(simdrv_message_box_count() == 2);
    CHECK(boxShown(0, "Old firmware version on Korvix/Dorvel.", "Warning")); /* achan 0 first */
    CHECK(boxShown(1, "No power on channel 2", "Warning"));
    /* Released before the extended set-up, which has to initialise this channel as well. */
    simdrv_release_device(hold);

    /* Extended version and set-up over three achans. */
    DvExtChip chips[3];
    memset(chips, 0, sizeof chips);
    DvExtVersion ext;
    memset(&ext, 0, sizeof ext);
    ext.flags = DV_EXTVER_APPID | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
    ext.appid = 1;
    ext.extChipType = chips;
    ext.nchan = 3;
    CHECK(dvextGetVersion(&ext) == 1 && ext.nchan == 3);
    CHECK(chips[0].cardType == 256 && chips[2].cardType == 263 && chips[2].statusRead == 1);
    /* Done after the version query, which writes into the same records; the flag is added with an
       or so that the ones the query set stay. */
    for (int i = 0; i < 3; i++) {
        chips[i].params = chip1000();
        chips[i].validFlags |= DV_EXTCHIP_SETUP;
        chips[i].channelUsed = 1;
    }
    /* Without this the two boxes of the classic set-up would still be counted, and index 0 would
       be the firmware warning. */
    simdrv_clear_message_boxes();
    CHECK(dvextMeasureInit(chips, 3, &setup) == 1);
    CHECK(chips[2].channelInitialised == 1 && (chips[2].validFlags & DV_EXTCHIP_PROCESSED));
    /* The extended set-up warns about the missing power only, and spells Power with a capital
       where the classic text has a small letter. The comparison is exact, so both spellings are
       fixed here. */
    CHECK(simdrv_message_box_count() == 1 && boxShown(0, "No Power on channel 2", "Warning"));

    /* One call moves both clocks. */
    simdrv_set_tick_count(5000);
    /* Read before the advance, because the microsecond clock has a start of its own: only its
       difference, 250 * 1000, can be compared. */
    uint64_t before = simdrv_now_us();
    simdrv_advance_ms(250);
    CHECK(simdrv_tick_count() == 5250);
    CHECK(simdrv_now_us() - before == 250000);

    CHECK(dvShutDown() == 1);
    if (failures == 0)
        printf("c host: all checks held\n");
    fflush(stdout);
    /* A count would not do as an exit status, since systems that keep only its low 8 bits would
       turn 256 failures into success. */
    return failures == 0 ? 0 : 1;
}
