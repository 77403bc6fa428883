// The driver library interface as an application meets it: the default
// bench (driver MVKA, cards 0 and 1 of two channels each, all on bus 0;
// channel-table indexes 0 to 3 = MVKA0a, MVKA0b, MVKA1a, MVKA1b), the driver
// opened through ncdOpenDriver, ports opened through ncdOpenPort.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "ncd.h"
#include "sim_fixture.h"
#include "test_events.h"

class NcdTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        loadBench();
        ASSERT_EQ(ncdOpenDriver(), VSUCCESS);
    }

    virtual void loadBench() { simdrv_load_default_bench(); }

    // A port over `mask` with init access asked on `initMask`.
    static int32_t openPort(uint32_t mask, uint32_t initMask = 0, uint32_t *granted = nullptr)
    {
        int32_t port = -7;
        uint32_t permission = 0;
        EXPECT_EQ(ncdOpenPort(&port, "ncdtest", mask, initMask, &permission, 64), VSUCCESS);
        if (granted)
            *granted = permission;
        return port;
    }

    static VcanEvent message(uint8_t tag, uint8_t chan, uint32_t id, uint8_t dlc = 0, uint8_t flags = 0)
    {
        return testMessage({tag, chan, id, dlc, flags, 0, 0});
    }

    static VcanEvent chipState(uint8_t chan, uint8_t busStatus)
    {
        VcanEvent e = message(CHIP_STATE, chan, 0);
        e.payload.chipState.busStatus = busStatus;
        return e;
    }

    // Puts an event into the queues of a default-bench channel's clients.
    static void inject(int tableIndex, const VcanEvent &event)
    {
        simdrv_inject_raw_event(tableIndex / 2, tableIndex % 2, &event);
    }

    // Fields of packed records may lie at odd addresses: compare copies.
    template <typename T> static T field(T value) { return value; }
};
