// Benches and look-ups shared by the service tests: cards on the simulated
// driver, the table built, and the requests a device received.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "services/vcan.h"
#include "sim_fixture.h"

class ServicesTest : public SimTest {
protected:
    // Driver "CAN" (TimerEligibility 1) with one card of `channels`
    // channels, hardware type 59, card index 0; the table built.
    static void oneCard(int channels)
    {
        simdrv_add_driver_entry("CAN", "CAN", 1, 1, 0);
        simdrv_add_card("CAN", 0, 59, 0, channels);
        load();
    }

    static void load()
    {
        ASSERT_EQ(LoadDriver(), 1);
        simdrv_clear_logs();
        clearTrace();
    }

    // Path of instance `instance` of a channel device ("CAN0a", 2 ->
    // "\\.\CAN0a.2").
    static std::string device(const std::string &name, int instance = 2)
    {
        return "\\\\.\\" + name + (instance == 1 ? std::string(".init") : "." + std::to_string(instance));
    }

    // The buffers of the requests with `code` that `path` received.
    static std::vector<std::vector<uint8_t>> requests(const std::string &path, uint32_t code)
    {
        std::vector<std::vector<uint8_t>> found;
        int n = simdrv_request_count(path.c_str());
        for (int i = 0; i < n; i++) {
            if (simdrv_request_code(path.c_str(), i) != code)
                continue;
            std::vector<uint8_t> bytes(512);
            bytes.resize(simdrv_request_bytes(path.c_str(), i, bytes.data(), static_cast<uint32_t>(bytes.size())));
            found.push_back(bytes);
        }
        return found;
    }

    static int requestCount(const std::string &path, uint32_t code)
    {
        int count = 0;
        for (int i = 0, n = simdrv_request_count(path.c_str()); i < n; i++)
            count += simdrv_request_code(path.c_str(), i) == code;
        return count;
    }

    // The 32-bit words of the last request with `code` that `path` received.
    static uint32_t lastWord(const std::string &path, uint32_t code, int word = 0)
    {
        auto all = requests(path, code);
        if (all.empty() || all.back().size() < 4u * (word + 1))
            return 0xdeadbeef;
        uint32_t value;
        std::memcpy(&value, all.back().data() + 4 * word, 4);
        return value;
    }

    // Fields of packed records may lie at odd addresses: compare copies.
    template <typename T> static T field(T value) { return value; }

    static int32_t openPort(uint32_t mask, const char *appName = "test", uint32_t *permission = nullptr,
                            int32_t queueSize = 256, RxRing **ring = nullptr)
    {
        int32_t port = -7;
        vcanOpenPort(&port, appName, mask, permission, queueSize);
        if (ring) {
            vcanMapPortRing(port);
            *ring = portRxRing(port);
        }
        return port;
    }
};
