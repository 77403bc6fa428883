#include "session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "text/frame_text.h"
#include "platform/sim/printable_text.h"
#include "time_stamp.h"
#include "simdrv.h"

namespace candrv {

namespace {

std::string statusText(int32_t status) { return ncdGetErrorString(static_cast<NcdStatus>(status)); }

} // namespace

void check(NcdStatus status, const std::string &call)
{
    if (status == VSUCCESS)
        return;
    std::string text = call + " failed: " + statusText(status);
    const int32_t state = ncdGetState(0);
    // The last status is added only when it tells something new: an error other than the one the
    // call returned.
    if (state != VSUCCESS && state != status)
        text += " (last status " + statusText(state) + ")";
    throw Failure(text);
}

namespace {
std::string benchFile; // empty: the default bench
} // namespace

void useBenchFile(const std::string &file) { benchFile = file; }

bool onDefaultBench()
{
    // A variable that is set but empty counts as not set.
    const char *named = std::getenv(SIMDRV_BENCH_VARIABLE);
    return benchFile.empty() && (!named || !*named);
}

void openBench(const std::string &registry)
{
    simdrv_reset();
    // The saved registry first: it holds the driver list of the bench it was
    // saved on, and the bench's own driver entries must win over it.
    if (!registry.empty() && std::ifstream(registry) && !simdrv_registry_load(registry.c_str()))
        throw Failure(std::string("the registry file is not loaded: ") + simdrv_registry_error());
    if (!benchFile.empty()) {
        struct stat about;
        // Opening a directory for reading can succeed on POSIX systems, so the open test below
        // would not catch one. When stat itself fails, that test reports the file.
        if (stat(benchFile.c_str(), &about) == 0 && S_ISDIR(about.st_mode))
            throw Failure("the bench file " + benchFile + " is a directory; --bench takes a bench file");
        if (!std::ifstream(benchFile))
            throw Failure("the bench file " + benchFile + " cannot be read");
    }
    // Without --bench, the bench that a host of the library gets.
    const bool loaded = benchFile.empty() ? simdrv_load_host_bench() : simdrv_load_bench_file(benchFile.c_str());
    if (!loaded)
        throw Failure(std::string("the bench file is not loaded: ") + simdrv_bench_error());
    check(ncdOpenDriver(), "ncdOpenDriver");
}

void saveRegistry(const std::string &registry)
{
    // Cleared first, so that an error left by an earlier call is not given as the reason; if it is
    // still 0 after a failed save, the message names no reason.
    errno = 0;
    if (!simdrv_registry_save(registry.c_str())) {
        // Copied before the message is built, because the string work may change errno.
        const int error = errno;
        throw Failure("the registry file " + registry + " cannot be written" +
                      (error ? std::string(": ") + std::strerror(error) : std::string()));
    }
}

std::vector<Channel> driverChannels()
{
    int32_t count = 0;
    check(ncdGetDriverConfig(&count, nullptr), "ncdGetDriverConfig");
    std::vector<uint8_t> buffer(VCAN_DRIVER_CONFIG_SIZE(count > 0 ? count : 0));
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer.data());
    check(ncdGetDriverConfig(&count, config), "ncdGetDriverConfig");

    std::vector<Channel> channels;
    const VcanChannelConfig *entry = config->channel;
    for (int32_t i = 0; i < count; i++, entry++) {
        const VcanChannelConfig e = *entry;
        // The name as candrv shows it: a bench file's control characters
        // would reach the terminal.
        const std::string name = printabletext::escaped(std::string(e.channelName, strnlen(e.channelName, 32)));
        channels.push_back(
            {e.channelIndex, e.channelMask, name, e.hwType, e.hwIndex, e.hwChannel, e.transceiverType, e.chipParams});
    }
    return channels;
}

Channel channelAt(const std::vector<Channel> &channels, uint32_t index)
{
    // Compares the entry's own index, not its position, so a list shortened by channelsIn can be
    // searched too.
    for (const Channel &c : channels)
        if (c.index == index)
            return c;
    std::string known;
    for (const Channel &c : channels)
        known += (known.empty() ? "" : ", ") + std::to_string(c.index);
    throw Failure("no channel with index " + std::to_string(index) + " (the bench has " +
                  (known.empty() ? std::string("none") : known) + "; see candrv list)");
}

uint32_t maskOf(const std::vector<Channel> &channels)
{
    uint32_t mask = 0;
    for (const Channel &c : channels)
        mask |= c.mask;
    return mask;
}

uint32_t maskOf(const std::vector<Channel> &channels, const std::vector<uint32_t> &indexes)
{
    // An index given twice does no harm, since its bit is only set again. An empty list gives 0,
    // not all channels; top picks the other overload for that case.
    uint32_t mask = 0;
    for (uint32_t index : indexes)
        mask |= channelAt(channels, index).mask;
    return mask;
}

std::vector<Channel> channelsIn(const std::vector<Channel> &channels, uint32_t mask)
{
    std::vector<Channel> in;
    for (const Channel &c : channels)
        if (c.mask & mask)
            in.push_back(c);
    return in;
}

int busOf(const Channel &channel)
{
    // The driver configuration does not say which device a channel is: a
    // port of its own, without init access, shows it as the one device with
    // a client.
    int32_t handle = -1;
    uint32_t permission = 0;
    // No other port may be open during this call: the loops keep the last channel that has a
    // client, whichever port that client belongs to. If the open fails, the loops are skipped and
    // the result stays -1.
    const NcdStatus status = ncdOpenPort(&handle, "candrv", channel.mask, 0, &permission, 0);
    int bus = -1;
    for (int card = 0; status == VSUCCESS && card < simdrv_card_count(); card++)
        for (int ch = 0; simdrv_channel_name(card, ch); ch++) {
            SimdrvChannelState state;
            if (simdrv_channel_state(card, ch, &state) && state.clients > 0)
                bus = state.bus;
        }
    if (handle >= 0)
        ncdClosePort(handle);
    return bus;
}

Port::Port(const char *appName, uint32_t mask, int32_t queueSize, bool askInit) : mask_(mask)
{
    int32_t handle = -1;
    const NcdStatus status = ncdOpenPort(&handle, appName, mask, askInit ? mask : 0, &permission_, queueSize);
    handle_ = handle;
    // A constructor that throws gets no destructor call, so the handle has to be closed here,
    // before check throws.
    if (status != VSUCCESS) {
        if (handle_ >= 0)
            ncdClosePort(handle_); // a partly opened port still holds devices
        handle_ = -1;
        check(status, "ncdOpenPort");
    }
}

Port::~Port()
{
    if (handle_ >= 0)
        ncdClosePort(handle_);
}

std::vector<VcanEvent> Port::drain()
{
    std::vector<VcanEvent> events;
    VcanEvent batch[64];
    for (;;) {
        // Goes in as the room in the batch and comes back as the number of events read, so it is
        // set anew on each pass. With 150 events waiting and full batches, the reads give 64, 64
        // and 22, and a fourth finds the queue empty.
        int32_t count = 64;
        const NcdStatus status = ncdReceive(handle_, 0, 0, &count, batch);
        if (status == VERR_QUEUE_IS_EMPTY)
            return events;
        check(status, "ncdReceive");
        events.insert(events.end(), batch, batch + count);
    }
}

namespace {

bool realTimeOn = false;

// A while for the bus to carry what waits: on the virtual clock it moves on
// by as much, in real time (or with a joined bus, which runs in real time
// only) it passes.
void letTheBusRun(uint32_t us)
{
    if (realTimeOn || simdrv_joined_buses() > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    else
        simdrv_advance_us(us);
}

} // namespace

void transmit(const Port &port, uint32_t mask, const VcanEvent &frame, uint32_t waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    NcdStatus status;
    while ((status = ncdTransmit(port.handle(), mask, &frame)) == VERR_QUEUE_IS_FULL && !interrupted()) {
        if (waitMs && std::chrono::steady_clock::now() >= deadline)
            check(status, "ncdTransmit");
        letTheBusRun(100);
    }
    if (status != VERR_QUEUE_IS_FULL)
        check(status, "ncdTransmit");
}

size_t echoesIn(const std::vector<VcanEvent> &events)
{
    size_t n = 0;
    for (const VcanEvent &e : events)
        n += isEcho(e);
    return n;
}

std::vector<VcanEvent> awaitEchoes(Port &port, size_t echoes, size_t *missing)
{
    constexpr uint32_t STEP_US = 100, LONGEST_US = 1000000;
    std::vector<VcanEvent> events;
    size_t seen = 0;
    bool stuck = false; // a channel error passive or off the bus: its frames wait for a change
    // Timed by the driver's clock, not by steps: a short sleep may end at once (Wine's does).
    const uint64_t start = simdrv_now_us();
    for (;;) {
        const uint64_t waited = simdrv_now_us() - start;
        for (const VcanEvent &e : port.drain()) {
            events.push_back(e);
            seen += isEcho(e);
            stuck =
                stuck || (e.tag == VCAN_CHIP_STATE && (e.payload.chipState.busStatus & (VCAN_PASSIVE | VCAN_BUSOFF)));
        }
        if (seen >= echoes || stuck || waited >= LONGEST_US || interrupted()) {
            *missing = seen >= echoes ? 0 : echoes - seen;
            return events;
        }
        letTheBusRun(STEP_US);
    }
}

bool reportUnsent(const char *command, size_t unsent)
{
    if (unsent)
        std::fprintf(stderr,
                     "candrv %s: %zu frame%s never went out (no other node acknowledged %s, or the channel is off "
                     "the bus or silent); %s dropped as the port closes\n",
                     command, unsent, unsent == 1 ? "" : "s", unsent == 1 ? "it" : "them",
                     unsent == 1 ? "it is" : "they are");
    return unsent != 0;
}

RealTime::RealTime(bool on) : on_(on && !realTimeOn)
{
    if (!on && simdrv_joined_buses() > 0)
        throw Failure("--virtual: a bus of this bench is joined to a server, which runs in real time only");
    if (on_ && !simdrv_set_realtime(1))
        throw Failure("simdrv_set_realtime failed: this build has no real-time driver");
    if (on_)
        realTimeOn = true;
}

RealTime::~RealTime()
{
    if (on_) {
        simdrv_set_realtime(0);
        realTimeOn = false;
    }
}

namespace {
// A virtual run's time 0, the same on every run: 2000-01-01 00:00:00 UTC. Not
// the epoch itself, which log readers (log2asc) take for a clock not yet set.
constexpr uint64_t VIRTUAL_EPOCH_US = 946684800ull * 1000000;
} // namespace

EventClock::EventClock(const Port &port, bool virtualTime)
{
    check(ncdResetClock(port.handle()), "ncdResetClock");
    resetAtUs_ = simdrv_now_us();
    baseUs_ = virtualTime ? VIRTUAL_EPOCH_US
                          : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count());
}

uint64_t EventClock::ticksNow() const { return (simdrv_now_us() - resetAtUs_) / SIM_US_PER_TICK; }

// With the clock at 4294967346 ticks, 50 past the first wrap, a stamp of 10 stands for tick
// 4294967306.
uint64_t EventClock::epochUs(const VcanEvent &event, uint64_t nowTicks) const
{
    // The stamp counts 32 bits of ticks since the reset; the driver's clock
    // says how many times they have wrapped.
    return baseUs_ + frametext::unwrapTicks(event.timeStamp, nowTicks) * SIM_US_PER_TICK;
}

namespace {
// A signal handler may portably write only an object of this kind, so it just sets the flag and
// the loops poll it. Nothing resets it: once seen, an interrupt holds for the rest of the process.
volatile std::sig_atomic_t interruptSeen = 0;
void onInterrupt(int) { interruptSeen = 1; }
} // namespace

void catchInterrupt() { std::signal(SIGINT, onInterrupt); }

bool interrupted() { return interruptSeen != 0; }

} // namespace candrv
