// Every export with bad input, linked in: the cases of bad_input_cases.h,
// each on a freshly loaded library, with the port table and the measurement
// state compared before and after.
#include <cstddef>
#include <cstring>
#include <vector>

#include "bad_input_cases.h"
#include "dll/dv_state.h"
#include "dll/entry_point.h"
#include "services/vcan.h"
#include "sim_fixture.h"

namespace {

#define LINK(name, bytes, convention) ::name,
const badinput::Exports LINKED = {MPX_EXPORT_LIST(LINK)};
#undef LINK

struct GTestCheck : badinput::Check {
    const char *name;
    void expect(bool ok, const std::string &what) override { EXPECT_TRUE(ok) << name << ": " << what; }
};

// The open ports (their copies of the channels they were opened over) and
// the measurement state but for the dv error, as bytes. A slot not in use,
// and a port's copy of a channel outside it, hold nothing of the port.
std::vector<uint8_t> snapshot()
{
    std::vector<uint8_t> bytes;
    auto add = [&bytes](const void *p, size_t n) {
        bytes.insert(bytes.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    };
    for (int32_t port = 0; port < MPX_MAX_PORTS; port++) {
        const VcanPort &p = vcanPorts[port];
        add(&port, sizeof port);
        if (!p.inUse)
            continue;
        add(&p, offsetof(VcanPort, channels));
        for (int i = 0; i < CANIO_MAX_CHANNELS; i++)
            if (p.chanMask & (1u << i))
                add(&p.channels[i], sizeof p.channels[i]);
    }
    DvState dv = dvState;
    dv.lastError = 0;
    add(&dv, sizeof dv);
    return bytes;
}

const badinput::Bench BENCH = {simdrv_reset, simdrv_load_default_bench, simdrv_inject_frame, simdrv_advance_ms,
                               simdrv_open_handles};

class BadInput : public SimTest {};

TEST_F(BadInput, EveryExport)
{
    for (const badinput::Case &c : badinput::CASES) {
        vdllResetState();
        const badinput::Env env = badinput::setUp(LINKED, BENCH);
        EXPECT_TRUE(env.ready) << "set-up for " << c.name;
        const std::vector<uint8_t> before = snapshot();
        GTestCheck check;
        check.name = c.name;
        c.run(env, check);
        if (c.keepsState) {
            EXPECT_TRUE(snapshot() == before) << c.name << ": the port table or the measurement state changed";
        }
        EXPECT_TRUE(badinput::tearDown(env, BENCH)) << c.name << ": devices left open";
    }
}

} // namespace
