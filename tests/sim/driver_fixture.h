// Drives the simulated kernel driver directly through the platform seam,
// as the library's hardware access layer does.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "contract/kernel_abi.h"
#include "sim_fixture.h"
#include "test_events.h"

// Wraps the platform calls for tests, so that each returns its outcome and its Win32 error
// together. Handles opened through open or client are kept in a list that close shortens and
// TearDown empties. TearDown then checks that the driver has no handle left, so a leak fails the
// test that caused it.
class DriverTest : public SimTest {
protected:
    // A failed call: the handle (or false) and the Win32 error.
    struct Result {
        bool ok;
        // 0 after a success, since the platform's last error means something after a failure only.
        uint32_t error;
        uint32_t bytes;
    };

    static std::string path(const std::string &device, const std::string &suffix)
    {
        // For example, CAN0a and 2 give \\.\CAN0a.2.
        return "\\\\.\\" + device + "." + suffix;
    }

    PlatHandle open(const std::string &p, uint32_t *error = nullptr)
    {
        PlatHandle h = platCreateFile(p.c_str());
        if (error)
            *error = h == PLAT_INVALID_HANDLE ? platGetLastError() : 0;
        if (h != PLAT_INVALID_HANDLE)
            handles_.push_back(h);
        return h;
    }

    void close(PlatHandle h)
    {
        for (auto it = handles_.begin(); it != handles_.end(); ++it)
            if (*it == h) {
                handles_.erase(it);
                break;
            }
        // Also reached for a handle that is not in the list, so one opened past the fixture can be
        // closed here.
        platCloseHandle(h);
    }

    Result request(PlatHandle h, uint32_t code, void *buffer = nullptr, uint32_t size = 0)
    {
        uint32_t bytes = 0;
        // The same buffer serves as input and output, so an answer overwrites what was sent.
        bool ok = platDeviceIoControl(h, code, buffer, size, buffer, size, &bytes) != 0;
        return {ok, ok ? 0 : platGetLastError(), bytes};
    }

    // The answer lands in the local copy of value and is lost. Use request to read one back.
    Result word(PlatHandle h, uint32_t code, uint32_t value) { return request(h, code, &value, sizeof value); }

    Result pair(PlatHandle h, uint32_t code, uint32_t a, uint32_t b)
    {
        uint32_t buffer[2] = {a, b};
        return request(h, code, buffer, sizeof buffer);
    }

    static VcanEvent txMsg(uint32_t id, uint8_t tid = 0, uint8_t flags = 0, uint8_t dlc = 2)
    {
        // Two data bytes, matching the default dlc of 2.
        return testMessage({TX_MSG, 0, id, dlc, flags, tid, 0}, {0xA1, 0xB2});
    }

    Result write(PlatHandle h, const VcanEvent &ev)
    {
        uint32_t bytes = 0;
        bool ok = platWriteFile(h, &ev, sizeof ev, &bytes) != 0;
        return {ok, ok ? 0 : platGetLastError(), bytes};
    }

    // Every event waiting on the device, read one by one.
    std::vector<VcanEvent> drain(PlatHandle h)
    {
        std::vector<VcanEvent> events;
        for (;;) {
            VcanEvent ev;
            uint32_t bytes = 0;
            // A failed read ends the loop just as an empty queue does.
            if (!platReadFile(h, &ev, sizeof ev, &bytes) || bytes == 0)
                return events;
            events.push_back(ev);
        }
    }

    // An ordinary client of a channel, activated, with its channel index set.
    PlatHandle client(const std::string &device, uint32_t index, bool activate = true)
    {
        PlatHandle h = PLAT_INVALID_HANDLE;
        // Tries instances 2 to 127 and keeps the first free one. Instance 1 is the init device's.
        for (int n = 2; n < 128 && h == PLAT_INVALID_HANDLE; ++n)
            h = open(path(device, std::to_string(n)));
        word(h, CANIO_SET_CHANNEL_INDEX, index);
        if (activate)
            request(h, CANIO_ACTIVATE_CHANNEL);
        return h;
    }

    void TearDown() override
    {
        // Each close removes the last entry, so the loop ends, and a second TearDown finds an
        // empty list.
        while (!handles_.empty())
            close(handles_.back());
        EXPECT_EQ(simdrv_open_handles(), 0);
        SimTest::TearDown();
    }

private:
    std::vector<PlatHandle> handles_;
};
