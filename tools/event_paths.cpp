#include "event_paths.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "dv_bus_parameters.h"
#include "contract/kernel_abi.h"
#include "dv_host.h"
#include "simdrv.h"

namespace eventpaths {

namespace {

// The default bench: card 0 holds channels 0 and 1, every channel on bus 0.
constexpr uint32_t HW_TYPE = 59;
constexpr int CARD = 0;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "perf: %s\n", what.c_str());
    std::exit(1);
}

[[noreturn]] void failStatus(NcdStatus status, const char *call)
{
    fail(std::string(call) + " failed: " + ncdGetErrorString(status));
}

// Inline, so the drain loops pay nothing for it.
inline void check(NcdStatus status, const char *call)
{
    if (status != VSUCCESS)
        failStatus(status, call);
}

void checkDv(int32_t result, const char *call)
{
    if (result != 1)
        fail(std::string(call) + " failed: dv error " + std::to_string(dvError()));
}

VcanEvent message(uint8_t chanIndex, uint32_t time, uint32_t id, uint8_t flags)
{
    VcanEvent e;
    std::memset(&e, 0, sizeof e);
    e.tag = RX_MSG;
    e.chanIndex = chanIndex;
    e.timeStamp = time;
    e.payload.msg.id = id;
    e.payload.msg.flags = flags;
    e.payload.msg.dlc = 8;
    for (uint8_t i = 0; i < 8; i++)
        e.payload.msg.data[i] = static_cast<uint8_t>(id + i);
    return e;
}

void inject(const VcanEvent &e) { simdrv_inject_raw_event(CARD, e.chanIndex, &e); }

} // namespace

DefaultBench::DefaultBench()
{
    simdrv_reset();
    simdrv_load_default_bench();
    simdrv_set_bus_model(0, SIMDRV_BUS_IDEAL, 0); // the ring is measured, not the bus
    check(ncdOpenDriver(), "ncdOpenDriver");
}

DefaultBench::~DefaultBench()
{
    ncdCloseDriver();
    simdrv_reset();
}

CopyLimit::CopyLimit()
    : memory_((rxRingBytes(RING_SLOTS) + 7) / 8), slots_(reinterpret_cast<RxRing *>(memory_.data())->slots),
      out_(QUEUE_EVENTS)
{
    for (uint32_t i = 0; i < RING_SLOTS; i++)
        slots_[i] = message(0, i, i, 0);
}

void CopyLimit::fill()
{
    read_ = 0;
    write_ = QUEUE_EVENTS;
}

// The indexes and pointers are locals: a copy into the output could alias a
// member, and the compiler would store and load them again per record.
uint32_t CopyLimit::drainOne()
{
    const VcanEvent *slots = slots_;
    VcanEvent *out = out_.data();
    uint32_t read = read_;
    const uint32_t write = write_;
    uint32_t n = 0;
    while (read != write) {
        std::memcpy(out, &slots[read], sizeof *out);
        read = read + 1 == RING_SLOTS ? 0 : read + 1;
        n++;
    }
    read_ = read;
    return n;
}

uint32_t CopyLimit::drainRuns(uint32_t run)
{
    const VcanEvent *slots = slots_;
    VcanEvent *out = out_.data();
    uint32_t read = read_;
    const uint32_t write = write_;
    uint32_t n = 0;
    while (read != write) {
        const uint32_t end = write > read ? write : RING_SLOTS;
        const uint32_t take = end - read < run ? end - read : run;
        std::memcpy(out, &slots[read], take * sizeof *out);
        read = read + take == RING_SLOTS ? 0 : read + take;
        n += take;
    }
    read_ = read;
    return n;
}

// Out of line, as an export is.
__attribute__((noinline)) bool CopyLimit::takeOne(VcanEvent *out)
{
    const uint32_t read = read_;
    if (read == write_)
        return false;
    std::memcpy(out, &slots_[read], sizeof *out);
    read_ = read + 1 == RING_SLOTS ? 0 : read + 1;
    return true;
}

uint32_t CopyLimit::drainCalls()
{
    VcanEvent *out = out_.data();
    uint32_t n = 0;
    while (takeOne(out))
        n++;
    return n;
}

NcdQueue::NcdQueue(uint32_t mask, const char *appName) : out_(QUEUE_EVENTS)
{
    uint32_t permission = 0;
    check(ncdOpenPort(&port_, appName, mask, 0, &permission, QUEUE_EVENTS), "ncdOpenPort");
    check(ncdActivateChannel(port_, mask), "ncdActivateChannel");
}

NcdQueue::~NcdQueue() { ncdClosePort(port_); }

void NcdQueue::fill()
{
    for (uint32_t i = 0; i < QUEUE_EVENTS; i++)
        inject(message(0, i, 0x100 + (i & 0xFF), 0));
}

uint32_t NcdQueue::drainReceive(int32_t room)
{
    uint32_t n = 0;
    for (;;) {
        int32_t count = room;
        const NcdStatus status = ncdReceive(port_, 0, 0, &count, out_.data());
        if (status == VERR_QUEUE_IS_EMPTY)
            return n;
        check(status, "ncdReceive");
        n += static_cast<uint32_t>(count);
    }
}

uint32_t NcdQueue::drainReceive1()
{
    uint32_t n = 0;
    VcanEvent *event = nullptr;
    while (ncdReceive1(port_, &event) == VSUCCESS)
        n++;
    return n;
}

DvQueue::DvQueue(bool extended) : extended_(extended)
{
    const char *app = "Lyrax";
    for (uint32_t achan = 0; achan < 2; achan++)
        check(ncdSetApplConfig(app, achan, HW_TYPE, 0, achan), "ncdSetApplConfig");
    if (dvDriverType() != DV_DRIVER_TYPE)
        fail("dvDriverType failed");
    if (const char *failed = dvhost::setUp(extended, 2, 1, dvBusParameters(), 0))
        checkDv(0, failed);
    checkDv(dvMeasureStart(), "dvMeasureStart");
    drain(); // the first statistics the start asked for
}

DvQueue::~DvQueue()
{
    dvMeasureStop();
    dvShutDown();
}

void DvQueue::fillMessages()
{
    for (uint32_t i = 0; i < QUEUE_EVENTS; i++)
        inject(message(static_cast<uint8_t>(i & 1), ++time_, 0x100 + (i & 0xFF), (i & 7) == 7 ? TX : 0));
    filled_ = QUEUE_EVENTS;
}

// Of every 32 events: 24 messages (4 of them echoes of own frames), a
// statistics pair, 2 chip states and 4 timer ticks.
void DvQueue::fillMix()
{
    for (uint32_t i = 0; i < QUEUE_EVENTS; i++) {
        const uint8_t chan = static_cast<uint8_t>((i / 32) & 1);
        VcanEvent e = message(chan, ++time_, 0x100 + (i & 0xFF), (i & 7) == 7 ? TX : 0);
        switch (i % 32) {
        case 8:
        case 9:
            e.tag = i % 32 == 8 ? STATISTIC_STD : STATISTIC_EXT;
            e.timeStamp = time_ - (i % 32 - 8); // one time stamp for the pair
            e.payload.statisticStd.stdData = i;
            break;
        case 16:
        case 17:
            e.tag = CHIP_STATE;
            std::memset(&e.payload, 0, sizeof e.payload);
            e.payload.chipState.busStatus = i % 32 == 16 ? ACTIVE : WARNING | ACTIVE;
            e.payload.chipState.txErrCnt = 96;
            break;
        case 4:
        case 12:
        case 20:
        case 28: e.tag = TIMER; break;
        default: break;
        }
        inject(e);
    }
    filled_ = QUEUE_EVENTS;
}

uint32_t DvQueue::drain()
{
    DvEvent e;
    for (;;) {
        if ((extended_ ? dvextGetEvent(&e) : dvGetEvent(&e)) == 1)
            continue;
        const int32_t error = dvError();
        if (error == DV_ERR_QUEUE_EMPTY)
            return filled_;
        if (error != DV_ERR_RX_OVERRUN)
            fail("dvGetEvent failed: dv error " + std::to_string(error));
    }
}

#ifndef _WIN32
ReadPerFrame::ReadPerFrame()
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0)
        fail("socketpair failed");
    const int out = fds_[1];
    writer_ = std::thread([out] {
        // Runs of records keep the pair full at a fraction of the reader's
        // calls, until the reader goes.
        std::vector<VcanEvent> run(64, message(0, 0, 0x123, 0));
        while (send(out, run.data(), run.size() * sizeof(VcanEvent), MSG_NOSIGNAL) > 0) {
        }
    });
}

ReadPerFrame::~ReadPerFrame()
{
    shutdown(fds_[0], SHUT_RDWR);
    writer_.join();
    close(fds_[0]);
    close(fds_[1]);
}

uint32_t ReadPerFrame::drain(uint32_t records)
{
    VcanEvent record;
    for (uint32_t i = 0; i < records; i++) {
        size_t got = 0;
        while (got < sizeof record) {
            const ssize_t n = read(fds_[0], reinterpret_cast<uint8_t *>(&record) + got, sizeof record - got);
            if (n <= 0)
                fail("read failed");
            got += static_cast<size_t>(n);
        }
    }
    return records;
}
#endif

EndToEnd::EndToEnd() : sender_(0x1, "perf tx"), receiver_(0x2, "perf rx"), in_(256) {}

uint32_t EndToEnd::run(uint32_t frames)
{
    VcanEvent frame;
    std::memset(&frame, 0, sizeof frame);
    frame.tag = TX_MSG;
    frame.payload.msg.dlc = 8;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t batch = frames - done < QUEUE_EVENTS ? frames - done : QUEUE_EVENTS;
        for (uint32_t i = 0; i < batch; i++) {
            frame.payload.msg.id = 0x100 + (i & 0xFF);
            check(ncdTransmit(sender_.port(), 0x1, &frame), "ncdTransmit");
        }
        if (receiver_.drainReceive(256) != batch || sender_.drainReceive(256) != batch)
            fail("a frame went missing between the ports");
        done += batch;
    }
    return frames;
}

QueryCost configQueriesInsideWindow(uint32_t rounds)
{
    // Only a device that was opened can take a request.
    auto requests = [] {
        std::set<std::string> paths;
        for (int i = 0; i < simdrv_open_attempts(); i++)
            paths.insert(simdrv_open_attempt(i));
        uint32_t total = 0;
        for (const std::string &path : paths)
            total += static_cast<uint32_t>(simdrv_request_count(path.c_str()));
        return total;
    };
    std::vector<uint8_t> buffer(VCAN_DRIVER_CONFIG_SIZE(32));
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer.data());
    int32_t count = 0;
    check(ncdGetDriverConfig(&count, nullptr), "ncdGetDriverConfig"); // the build the window counts from
    const int opensBefore = simdrv_open_attempts();
    const uint32_t requestsBefore = requests();
    for (uint32_t i = 0; i < rounds; i++) {
        count = 32;
        check(ncdGetDriverConfig(&count, nullptr), "ncdGetDriverConfig");
        check(ncdGetDriverConfig(&count, config), "ncdGetDriverConfig");
        if (ncdGetChannelIndex(HW_TYPE, 0, 1) < 0 || ncdGetChannelMask(HW_TYPE, 0, 1) == 0)
            fail("ncdGetChannelIndex failed");
    }
    return {rounds, static_cast<uint32_t>(simdrv_open_attempts() - opensBefore), requests() - requestsBefore};
}

} // namespace eventpaths
