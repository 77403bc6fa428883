// Bad input at every export: null pointers, port handles out of range or
// closed, channel masks outside the table, negative counts and capacities,
// over-long names, and records with their fields at the extremes. Each case
// says what the call must answer; every buffer the library may write is
// surrounded by guard bytes that must come back untouched, and records it
// only reads are allocated to their exact size, so that a sanitizer sees a
// read beyond them.
//
// The cases know only the public headers and the export list, and reach
// the library through a table of function pointers, so a Windows host runs them on the DLL's
// exports by GetProcAddress: fill an Exports and a Bench, and for each case
// setUp, run it with a Check of its own, and tearDown. The comparison of
// the library's own tables before and after is left to a host that can see
// them (the linked tests).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "export_table.h"
#include "measurement_cycles.h"
#include "simdrv.h"

namespace badinput {

using Exports = ExportTable;
// The table must be exactly 63 pointers long, with no padding or other data in it. A host that
// fills it by name relies on that, so adding or removing an export stops the build here until the
// number is changed along with the table.
static_assert(sizeof(Exports) == 63 * sizeof(void *), "one pointer per export");

// The simulated driver's controls that the set-up uses.
struct Bench {
    // decltype takes each signature from the driver's header, so a changed control fails to
    // compile instead of being called wrongly. A host must fill all five before setUp, because
    // they are called without a null test: the first four by setUp, openHandles by tearDown.
    decltype(&simdrv_reset) reset;
    decltype(&simdrv_load_default_bench) loadDefaultBench;
    decltype(&simdrv_inject_frame) injectFrame;
    decltype(&simdrv_advance_ms) advanceMs;
    decltype(&simdrv_open_handles) openHandles;
};

// What the cases run against: the default bench; `port` open over channels
// 0 and 1 (masks 0x1 and 0x2) of a table of `channels` entries, with events
// waiting; `closed` a handle whose port was closed; "Lyrax" measuring on
// channels 2 and 3. ready: the set-up succeeded.
struct Env {
    // A reference, not a copy: the table must outlive every Env made from it. It also means an Env
    // can be copied but not assigned, so a host makes a new one for each case.
    const Exports &x;
    // Stays -1 when the set-up stops before this port is opened, and -1 is itself one of the bad
    // handles, so a later close with it names no port.
    int32_t port;
    int32_t closed;
    // setUp writes 4 here to match the default bench. OUTSIDE below rests on the same number, so a
    // bench of another size needs both changed.
    int32_t channels;
    // To be tested before a case runs: setUp reports failure here and nowhere else, and the cases
    // take the open ports and the waiting events for granted.
    bool ready;
};

// Each step is joined to env.ready by &&, so the first failure skips the library calls after it
// while the bench calls still run. An Env comes back in either case, and tearDown can be called on
// it.
inline Env setUp(const Exports &x, const Bench &bench)
{
    // The reset comes first so that frames, ports or time from the case before do not reach this
    // one; the default bench is then loaded into the emptied driver.
    bench.reset();
    bench.loadDefaultBench();
    // Both handles start at -1 and ready starts as the result of opening the driver. If that
    // fails, no port is opened and the handles keep their -1.
    Env env{x, -1, -1, 4, x.ncdOpenDriver() == VSUCCESS};
    uint32_t permission = 0;
    // Opened before the main port and held until the end, so the two handles differ. Closed at
    // once, its slot could go to the next port, and the "closed" handle would then be a valid one.
    env.ready = env.ready && x.ncdOpenPort(&env.closed, "closed", 0x1, 0, &permission, 64) == VSUCCESS;
    permission = 0x3;
    // The port is activated before the frames below are injected, so that its channels are on the
    // bus when the frames arrive.
    env.ready = env.ready && x.ncdOpenPort(&env.port, "bad", 0x3, 0x3, &permission, 64) == VSUCCESS &&
                x.ncdActivateChannel(env.port, 0x3) == VSUCCESS;
    // Three frames, with ids 1 to 3, on channel 0. The case that receives into room for two
    // depends on the number: two are taken and at least one must still be waiting.
    for (uint32_t id = 1; id <= 3; id++)
        bench.injectFrame(0, id, 0, 8, cycles::OWN_DATA);
    // The assignments put the measurement on channels 2 and 3, clear of channels 0 and 1 of the
    // port opened above, so the two interfaces can be compared separately.
    env.ready = env.ready && x.ncdSetApplConfig("Lyrax", 0, 59, 1, 0) == VSUCCESS &&
                x.ncdSetApplConfig("Lyrax", 1, 59, 1, 1) == VSUCCESS && x.dvDriverType() == DV_DRIVER_TYPE;
    DvVersion version;
    // Clears the whole record first, so the fields the set-up does not name hold zeros and not
    // what was on the stack.
    std::memset(&version, 0, sizeof version);
    version.appid = 1;
    const DvChipParams params = dvBusParameters();
    const DvMeasureSetup setup = {0, cycles::TIMER_RATE};
    // The calls build on one another: version, then initialisation, then start. The same chip
    // record serves for both chip arguments, since the set-up needs no difference between the two
    // channels.
    env.ready = env.ready && x.dvGetVersion(&version) == 1 && x.dvMeasureInit(&params, &params, &setup) == 1 &&
                x.dvMeasureStart() == 1;
    // Moves the simulated time on by 30 ms, so that a case meets a measurement already under way
    // and not one that has just started.
    bench.advanceMs(30);
    // Closed last, so that no port of the set-up takes its slot.
    env.ready = env.ready && x.ncdClosePort(env.closed) == VSUCCESS;
    return env;
}

// Closes what the set-up and the case left open; true when no device of the
// driver stays open.
inline bool tearDown(const Env &env, const Bench &bench)
{
    // The statuses are ignored on purpose: a case may have shut the measurement down already, and
    // after a failed set-up the port is -1. What counts is the number of open devices afterwards.
    // The order is measurement, port, driver, so that the driver is closed after its users.
    env.x.dvShutDown();
    env.x.ncdClosePort(env.port);
    env.x.ncdCloseDriver();
    return bench.openHandles() == 0;
}

// Receives every outcome of a case.
struct Check {
    // Virtual because hosts derive their own Check and may delete it through this base.
    virtual ~Check() = default;
    // Returns nothing, so a case goes on after a failed expectation. A case that needs a pointer
    // must therefore test it within the same condition, as the text cases do with text &&
    // strlen(text). The string is the only hint to which call failed.
    virtual void expect(bool ok, const std::string &what) = 0;
};

// `count` objects of T with guard bytes on both sides; intact() says
// whether the guards are as they were.
template <typename T> class Guarded {
public:
    // Lays out 32 guard bytes, the objects, and 32 more guard bytes. A Guarded<int32_t> takes 68
    // bytes, with its object at bytes 32 to 35. The fill is per byte: 0x77 over a uint32_t reads
    // as 0x77777777.
    explicit Guarded(size_t count = 1, uint8_t fill = 0) : bytes_(GUARD * 2 + count * sizeof(T), PATTERN)
    {
        std::memset(bytes_.data() + GUARD, fill, count * sizeof(T));
    }
    // The objects come from filled bytes and no constructor runs, so T has to be plain data. The
    // offset of 32 keeps the alignment of the vector's block for ordinary types. The pointer is
    // valid as long as this Guarded lives.
    T *get() { return reinterpret_cast<T *>(bytes_.data() + GUARD); }
    // The same place as get(), seen as bytes, for checks on single bytes of a record whatever its
    // type.
    uint8_t *raw() { return bytes_.data() + GUARD; }
    // Notices writes that land within 32 bytes of either end of the objects and change a byte
    // there. It says nothing about the objects themselves, so a case that wants them unchanged
    // compares their contents too.
    bool intact() const
    {
        // One index walks both guards inwards. With 68 bytes, i = 0 looks at bytes 0 and 67, and i
        // = 31 at bytes 31 and 36, the last ones before the object.
        for (size_t i = 0; i < GUARD; i++)
            if (bytes_[i] != PATTERN || bytes_[bytes_.size() - 1 - i] != PATTERN)
                return false;
        return true;
    }

private:
    static constexpr size_t GUARD = 32;
    // Different from all the fills that the cases use, and from 0 and 0xFF, so that a stray zero,
    // terminator or all-ones value in a guard shows up.
    static constexpr uint8_t PATTERN = 0xA5;
    std::vector<uint8_t> bytes_;
};

// A record the library only reads, in memory of exactly its size.
template <typename T> std::unique_ptr<T> exact(const T &value) { return std::unique_ptr<T>(new T(value)); }

// A name of `length` characters, terminated, in memory of exactly that size.
inline std::unique_ptr<char[]> name(size_t length)
{
    // One byte more than the length, for the terminator. A length of 0 gives an empty string in a
    // single byte, which the queue size case uses.
    std::unique_ptr<char[]> text(new char[length + 1]);
    std::memset(text.get(), 'N', length);
    // The terminator is the last byte of the allocation, so a library that copies a fixed number
    // of characters instead of stopping here reads outside it.
    text[length] = '\0';
    return text;
}

// One case: the export and what is wrong with the call; keepsState: the
// port table and the measurement state (but for the dv error) must be as
// before.
struct Case {
    const char *name;
    // True for calls that must be refused or have no lasting effect; false where a case takes
    // events, opens ports, changes settings or drives the measurement. A host that can see the
    // tables compares them when it is true, so a new case must set it to match what its calls may
    // change.
    bool keepsState;
    // A plain function pointer, so the lambdas below cannot capture anything: all they work on
    // comes in through env and check.
    void (*run)(const Env &env, Check &check);
};

// The values at the near edges, -1 below and 16 above, catch a wrong comparison, and the two
// extremes catch an index computed before the range is tested.
constexpr int32_t BAD_PORTS[] = {-1, 16, INT32_MAX, INT32_MIN};
// Bits 0 to 3 are clear, for the four channels of the default bench, and the other 28 are set.
constexpr uint32_t OUTSIDE = 0xFFFFFFF0u; // channels 4 to 31: none of them in the table
constexpr uint32_t ALL = 0xFFFFFFFFu;

// For calls whose answer is left open: the library may accept or refuse, but it must return one of
// the codes it knows and not a stray value. A new status code has to be added to the list, or
// cases that meet it will fail.
inline bool isStatus(int code)
{
    static const int known[] = {0,   1,   10,  11,  12,  15,  101, 110, 111, 112, 113,
                                116, 117, 118, 120, 121, 129, 131, 167, 201, 203, 255};
    for (int k : known)
        if (code == k)
            return true;
    return false;
}

// Every port-level export with one port handle: the bad ones answer
// VERR_INVALID_PORT (or VERROR for the flag rule), and write nothing.
inline void everyPortExport(const Env &env, Check &check, int32_t port, NcdStatus want, NcdStatus flagWant)
{
    // want is the answer of most exports, flagWant that of ncdClosePort, ncdSetReceiveMode and
    // ncdGetPortInfo. A few exports have an answer of their own, which is written out at the call.
    const Exports &x = env.x;
    const std::string p = " on port " + std::to_string(port);
    // The parameters here and below are acceptable ones, so that the port handle is the one thing
    // wrong with each call and decides the answer.
    const VcanChipParams params = {500000, 1, 4, 3, 1};
    const VcanAcceptance filter = {0, 0};
    VcanEvent frame = {};
    frame.tag = VCAN_TX_MSG;
    auto e = exact(frame);
    auto pp = exact(params);
    auto pf = exact(filter);
    // For the closed handle this is a second close, which must fail like a close of a handle that
    // was never given out.
    check.expect(x.ncdClosePort(port) == flagWant, "ncdClosePort" + p);
    check.expect(x.ncdSetChannelMode(port, 1, 1, 1) == want, "ncdSetChannelMode" + p);
    check.expect(x.ncdSetChannelTransceiver(port, 1, 251, 1, 0) == want, "ncdSetChannelTransceiver" + p);
    check.expect(x.ncdSetChannelOutput(port, 1, 1) == want, "ncdSetChannelOutput" + p);
    check.expect(x.ncdSetChannelParams(port, 1, pp.get()) == want, "ncdSetChannelParams" + p);
    check.expect(x.ncdSetChannelParamsC200(port, 1, 0x00, 0x1C) == want, "ncdSetChannelParamsC200" + p);
    check.expect(x.ncdSetChannelBitrate(port, 1, 500000) == want, "ncdSetChannelBitrate" + p);
    check.expect(x.ncdSetChannelAcceptance(port, 1, pf.get()) == want, "ncdSetChannelAcceptance" + p);
    check.expect(x.ncdAddAcceptanceRange(port, 1, 1, 2) == want, "ncdAddAcceptanceRange" + p);
    check.expect(x.ncdRemoveAcceptanceRange(port, 1, 1, 2) == want, "ncdRemoveAcceptanceRange" + p);
    check.expect(x.ncdResetAcceptance(port, 1, 0) == want, "ncdResetAcceptance" + p);
    check.expect(x.ncdSetReceiveMode(port, 0, 0) == flagWant, "ncdSetReceiveMode" + p);
    check.expect(x.ncdSetTimerRate(port, 100) == want, "ncdSetTimerRate" + p);
    check.expect(x.ncdResetClock(port) == want, "ncdResetClock" + p);
    // The address passed is valid although the handle in it is null, so a refusal comes from the
    // port and not from the pointer.
    void *handle = nullptr;
    check.expect(x.ncdSetNotification(port, &handle, 1) == want, "ncdSetNotification" + p);
    check.expect(x.ncdActivateChannel(port, 1) == want, "ncdActivateChannel" + p);
    check.expect(x.ncdDeactivateChannel(port, 1) == want, "ncdDeactivateChannel" + p);
    check.expect(x.ncdTransmit(port, 1, e.get()) == want, "ncdTransmit" + p);
    Guarded<VcanEvent *> one;
    check.expect(x.ncdReceive1(port, one.get()) == VERROR && *one.get() == nullptr && one.intact(),
                 "ncdReceive1" + p + " answers VERROR and no event");
    // A bad port gets the code that mode 2 gets on an open one, not the invalid-port status, so
    // the value is fixed here and want is not used.
    Guarded<VcanEvent> events(4);
    Guarded<int32_t> count;
    *count.get() = 4;
    check.expect(x.ncdReceive(port, 0, 0, count.get(), events.get()) == VERR_NOT_IMPLEMENTED && count.intact() &&
                     events.intact(),
                 "ncdReceive" + p + " answers VERR_NOT_IMPLEMENTED");
    check.expect(x.ncdRequestStatistic(port, 1) == want, "ncdRequestStatistic" + p);
    check.expect(x.ncdRequestChipState(port, 1) == want, "ncdRequestChipState" + p);
    // The flush itself answers VSUCCESS even on a bad port, and the error is found by asking
    // ncdGetState afterwards. && keeps that order; another call on the same port between the two
    // could replace the status being looked for.
    check.expect(x.ncdFlushTransmitQueue(port, 1) == VSUCCESS && x.ncdGetState(port) == want,
                 "ncdFlushTransmitQueue" + p + " leaves its status for ncdGetState");
    check.expect(x.ncdFlushReceiveQueue(port) == VSUCCESS && x.ncdGetState(port) == want,
                 "ncdFlushReceiveQueue" + p + " leaves its status for ncdGetState");
    // Starts at 0, so a -1 afterwards was written by the call. VSUCCESS alone does not tell a
    // caller that the port was bad.
    Guarded<int32_t> level;
    check.expect(x.ncdGetReceiveQueueLevel(port, level.get()) == VSUCCESS && *level.get() == -1 && level.intact(),
                 "ncdGetReceiveQueueLevel" + p + " gives -1");
    Guarded<uint8_t> info(64, 0x5A);
    bool untouched = true;
    for (int i = 0; i < 64; i++)
        untouched = untouched && info.raw()[i] == 0x5A;
    check.expect(x.ncdGetPortInfo(port, info.get()) == flagWant && untouched && info.intact(), "ncdGetPortInfo" + p);
}

// Each case gets a set-up and tear-down of its own, so a case may leave the port or the
// measurement changed, and their order does not matter.
const Case CASES[] = {
    // ---- Bad and closed port handles, at every port-level export ----------
    {"every port export, bad handles", true,
     [](const Env &env, Check &check) {
         for (int32_t port : BAD_PORTS)
             everyPortExport(env, check, port, VERR_INVALID_PORT, VERROR);
     }},
    {"every port export, a closed handle", true,
     [](const Env &env, Check &check) { everyPortExport(env, check, env.closed, VERR_INVALID_PORT, VERROR); }},

    // ---- Driver level --------------------------------------------------------
    {"ncdOpenDriver and ncdCloseDriver again", true,
     [](const Env &env, Check &check) {
         // Opening twice and closing with ports open must both succeed. As keepsState is true, the
         // ports must come through the close and reopening as they were, and the last call leaves
         // the driver open for tearDown.
         check.expect(env.x.ncdOpenDriver() == VSUCCESS, "ncdOpenDriver a second time");
         check.expect(env.x.ncdCloseDriver() == VSUCCESS, "ncdCloseDriver with ports open");
         check.expect(env.x.ncdOpenDriver() == VSUCCESS, "ncdOpenDriver after ncdCloseDriver");
     }},
    {"ncdGetDriverConfig, null and short", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.ncdGetDriverConfig(nullptr, nullptr) == VERROR, "ncdGetDriverConfig(null, null)");
         // Room for the header and no entry, so that writing even one channel entry would run into
         // the guard behind it.
         Guarded<uint8_t> header(VCAN_DRIVER_CONFIG_SIZE(0));
         auto *config = reinterpret_cast<VcanDriverConfig *>(header.get());
         // Negative room counts as none: the count must come back as 0, not as the negative number
         // that went in.
         for (int32_t room : {-1, INT32_MIN, 0}) {
             Guarded<int32_t> count;
             *count.get() = room;
             check.expect(x.ncdGetDriverConfig(count.get(), config) == VSUCCESS && *count.get() == 0 &&
                              config->channelCount == 0 && header.intact() && count.intact(),
                          "ncdGetDriverConfig with room for " + std::to_string(room) + " writes the header only");
         }
         // The table has four entries but there is room for one; a second entry would land on the
         // guard, and the count must say 1.
         Guarded<uint8_t> one(VCAN_DRIVER_CONFIG_SIZE(1));
         Guarded<int32_t> count;
         *count.get() = 1;
         check.expect(x.ncdGetDriverConfig(count.get(), reinterpret_cast<VcanDriverConfig *>(one.get())) == VSUCCESS &&
                          *count.get() == 1 && one.intact(),
                      "ncdGetDriverConfig with room for one of four entries");
     }},
    {"ncdSetDebugLevel, ncdGetChannelIndex and ncdGetChannelMask at the extremes", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.ncdSetDebugLevel(INT32_MIN) == 1 && x.ncdSetDebugLevel(INT32_MAX) == 1, "ncdSetDebugLevel");
         // Each of the three arguments is out of range in turn while the others could match, so
         // each one has to be compared for the result to be -1.
         check.expect(x.ncdGetChannelIndex(INT32_MAX, 0, 0) == -1 && x.ncdGetChannelIndex(59, INT32_MAX, 0) == -1 &&
                          x.ncdGetChannelIndex(59, 0, INT32_MAX) == -1,
                      "ncdGetChannelIndex of no channel");
         // Negative arguments match anything, even at INT32_MIN, so the search stops at the first
         // channel, index 0.
         check.expect(x.ncdGetChannelIndex(INT32_MIN, INT32_MIN, INT32_MIN) == 0, "ncdGetChannelIndex of any channel");
         check.expect(x.ncdGetChannelMask(INT32_MAX, 0, 0) == 0, "ncdGetChannelMask of no channel");
     }},

    // ---- Application channel assignment ------------------------------------
    {"ncdSetApplConfig and ncdGetApplConfig, null and long names", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.ncdSetApplConfig(nullptr, 0, 59, 0, 0) == VERROR, "ncdSetApplConfig(null name)");
         // The three outputs share one guarded block, at o, o + 1 and o + 2. Filled with 0x77
         // bytes, the first reads 0x77777777 until something writes it.
         Guarded<uint32_t> outs(3, 0x77);
         uint32_t *o = outs.get();
         check.expect(x.ncdGetApplConfig(nullptr, 0, o, o + 1, o + 2) == VERROR && o[0] == 0x77777777u && outs.intact(),
                      "ncdGetApplConfig(null name) writes nothing");
         // Lengths on both sides of 64 and 100, then far beyond; 70000 also no longer fits in 16
         // bits, so a length kept in a short type would wrap to 4464.
         for (size_t length : {60u, 64u, 65u, 99u, 100u, 300u, 70000u}) {
             auto n = name(length);
             // The assignment may be stored without breaking keepsState, which covers the port
             // table and the measurement state. Set and get must then agree: a name that was
             // refused may not be found, and one that was kept must be.
             const NcdStatus set = x.ncdSetApplConfig(n.get(), UINT32_MAX, 59, 0, 0);
             const NcdStatus get = x.ncdGetApplConfig(n.get(), UINT32_MAX, o, o + 1, o + 2);
             check.expect((set == VSUCCESS) == (get == VSUCCESS) && (set == VSUCCESS || set == VERROR) && outs.intact(),
                          "a name of " + std::to_string(length) + " characters is kept or refused whole");
         }
         // Eight characters is a length the loop did not use, so this name has no assignment, and
         // the null outputs must not be written.
         auto n = name(8);
         check.expect(x.ncdGetApplConfig(n.get(), 0, nullptr, nullptr, nullptr) == VERROR,
                      "ncdGetApplConfig of an application without assignment");
     }},

    // ---- Opening ports ---------------------------------------------------------
    {"ncdOpenPort, null pointers and masks outside the table", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         Guarded<int32_t> port;
         Guarded<uint32_t> permission;
         // Mask 0x4 is channel 2, which exists, so the null pointer is the only thing wrong. The
         // two pointers have different answers: VERR_WRONG_PARAMETER for the permission, VERROR
         // for the port.
         check.expect(x.ncdOpenPort(port.get(), "bad", 0x4, 0x4, nullptr, 64) == VERR_WRONG_PARAMETER && port.intact(),
                      "ncdOpenPort(permission null)");
         check.expect(x.ncdOpenPort(nullptr, "bad", 0x4, 0x4, permission.get(), 64) == VERROR && permission.intact(),
                      "ncdOpenPort(port null)");
         // The first pass must bring back ALL, the fourth argument. The second starts from that
         // ALL and must bring back 0. Neither expected value can therefore be a leftover of the
         // pass before.
         for (uint32_t mask : {0u, OUTSIDE}) {
             // The handle is left as it was or set to -1: the caller's
             // variable may hold another port.
             *port.get() = 7;
             // The permission mask comes back as asked when nothing was
             // tried, and empty when nothing opened.
             check.expect(x.ncdOpenPort(port.get(), "bad", mask, ALL, permission.get(), 64) == VERROR &&
                              (*port.get() == 7 || *port.get() == -1) && *permission.get() == (mask == 0 ? ALL : 0u) &&
                              port.intact() && permission.intact(),
                          "ncdOpenPort over mask " + std::to_string(mask) + " opens nothing");
         }
     }},
    {"ncdOpenPort, names and queue sizes at the extremes", false,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         struct Try {
             size_t nameLength;
             int32_t queueSize;
         };
         // Pairs of name length and queue size: names empty, at 64, just above it and far longer,
         // with sizes negative, zero, one and the largest. Opening may succeed or fail, as long as
         // the guards hold.
         for (const Try &t : {Try{0, -1}, Try{64, INT32_MIN}, Try{65, 0}, Try{300, 1}, Try{70000, INT32_MAX}}) {
             auto n = name(t.nameLength);
             Guarded<int32_t> port;
             Guarded<uint32_t> permission;
             *permission.get() = ALL;
             // The mask joins one real channel with 28 that are not there, so the library has to
             // sort out the bits itself before it uses them as indexes.
             const NcdStatus s = x.ncdOpenPort(port.get(), n.get(), 0x4 | OUTSIDE, ALL, permission.get(), t.queueSize);
             const std::string what = "ncdOpenPort, a name of " + std::to_string(t.nameLength) +
                                      " characters and queue size " + std::to_string(t.queueSize);
             check.expect((s == VSUCCESS || s == VERROR) && port.intact() && permission.intact(), what);
             // A negative handle means there is nothing to close. Otherwise the port is closed in
             // the same pass, so the five tries do not pile up ports and use up the table.
             check.expect(*port.get() < 0 || x.ncdClosePort(*port.get()) == VSUCCESS, what + ": closes again");
         }
     }},

    // ---- Masks outside the table on an open port --------------------------------
    {"port exports over channels that are not there or not in the port", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         const VcanAcceptance filter = {0, 0};
         auto pf = exact(filter);
         VcanEvent frame = {};
         frame.tag = VCAN_TX_MSG;
         auto e = exact(frame);
         // Three kinds of wrong mask: channels that do not exist, channel 2, which exists but is
         // not in this port, and no channel at all.
         for (uint32_t mask : {OUTSIDE, 0x4u, 0u}) {
             const std::string m = " over mask " + std::to_string(mask);
             // Braces evaluate from left to right, so the eleven calls run in the order written,
             // all before the first result is looked at. The mask gives one outcome for them
             // together, so a failure names the mask and not the export.
             const int results[] = {
                 x.ncdSetChannelMode(env.port, mask, 1, 0),     x.ncdSetChannelTransceiver(env.port, mask, 251, 1, 0),
                 x.ncdSetChannelOutput(env.port, mask, 1),      x.ncdSetChannelAcceptance(env.port, mask, pf.get()),
                 x.ncdAddAcceptanceRange(env.port, mask, 1, 2), x.ncdRemoveAcceptanceRange(env.port, mask, 1, 2),
                 x.ncdResetAcceptance(env.port, mask, 1),       x.ncdRequestStatistic(env.port, mask),
                 x.ncdRequestChipState(env.port, mask),         x.ncdFlushTransmitQueue(env.port, mask),
                 x.ncdTransmit(env.port, mask, e.get()),
             };
             bool clear = true;
             for (int r : results)
                 clear = clear && isStatus(r);
             check.expect(clear, "setting exports" + m + " answer a status");
         }
     }},
    // A deactivation arms the drop of the channel's next bus-off report in
    // the port, also for a channel outside it (where nothing is dropped).
    {"ncdActivateChannel and ncdDeactivateChannel outside the port", false,
     [](const Env &env, Check &check) {
         // The deactivation comes second in each pass, so the drop is still armed when the pass
         // ends; that is why the case does not promise to keep the state.
         for (uint32_t mask : {OUTSIDE, 0x4u}) {
             check.expect(isStatus(env.x.ncdActivateChannel(env.port, mask)), "ncdActivateChannel outside the port");
             check.expect(isStatus(env.x.ncdDeactivateChannel(env.port, mask)),
                          "ncdDeactivateChannel outside the port");
         }
     }},

    // ---- Records and values at their extremes -----------------------------------
    {"bit timing at the extremes", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.ncdSetChannelParams(env.port, 1, nullptr) == VERR_WRONG_PARAMETER, "ncdSetChannelParams(null)");
         // Everything at its largest, all zero, all one, and a plausible bit rate with segments
         // far too long. Zeros would divide by zero in a timing calculation, and 255s overflow one
         // done in bytes. With mask ALL and keepsState true, the refusal must come before any
         // channel is changed.
         const VcanChipParams extremes[] = {
             {UINT32_MAX, 255, 255, 255, 255}, {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {1000000, 1, 255, 255, 1}};
         for (const VcanChipParams &p : extremes) {
             auto pp = exact(p);
             check.expect(x.ncdSetChannelParams(env.port, ALL, pp.get()) == VERR_WRONG_PARAMETER,
                          "ncdSetChannelParams refuses bitRate " + std::to_string(p.bitRate) + ", sjw " +
                              std::to_string(p.sjw));
         }
         for (uint32_t rate : {0u, 1u, UINT32_MAX})
             check.expect(x.ncdSetChannelBitrate(env.port, 1, rate) == VERR_WRONG_PARAMETER,
                          "ncdSetChannelBitrate " + std::to_string(rate));
         check.expect(isStatus(x.ncdSetChannelParamsC200(env.port, ALL, UINT32_MAX, UINT32_MAX)),
                      "ncdSetChannelParamsC200 with every bit set");
     }},
    {"filters, ranges and modes at the extremes", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.ncdSetChannelAcceptance(env.port, 1, nullptr) == VERR_WRONG_PARAMETER,
                      "ncdSetChannelAcceptance(null)");
         // A negative start must be refused by both add and remove, and not taken as a very large
         // identifier.
         for (int32_t first : {-1, INT32_MIN})
             check.expect(x.ncdAddAcceptanceRange(env.port, 1, first, 2) == VERR_WRONG_PARAMETER &&
                              x.ncdRemoveAcceptanceRange(env.port, 1, first, 2) == VERR_WRONG_PARAMETER,
                          "a range from " + std::to_string(first));
         check.expect(x.ncdAddAcceptanceRange(env.port, 1, 0, UINT32_MAX) == VERR_WRONG_PARAMETER,
                      "a range up to 0xFFFFFFFF");
         // The range is the wrong way round, from 0x7FF, the largest 11-bit identifier, down to 0.
         // Accepting or refusing it is left open, but a loop from first to last must come to an
         // end.
         check.expect(isStatus(x.ncdAddAcceptanceRange(env.port, 1, 0x7FF, 0)), "a range from its top to 0");
         check.expect(isStatus(x.ncdResetAcceptance(env.port, 1, UINT32_MAX)), "ncdResetAcceptance(0xFFFFFFFF)");
         check.expect(x.ncdSetNotification(env.port, nullptr, 1) == VERR_WRONG_PARAMETER, "ncdSetNotification(null)");
     }},
    {"settings at the extremes of their values", false,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(isStatus(x.ncdSetReceiveMode(env.port, 255, 255)), "ncdSetReceiveMode(255, 255)");
         check.expect(isStatus(x.ncdSetTimerRate(env.port, UINT32_MAX)), "ncdSetTimerRate(0xFFFFFFFF)");
         check.expect(isStatus(x.ncdSetChannelMode(env.port, 1, UINT32_MAX, UINT32_MAX)), "ncdSetChannelMode");
         check.expect(isStatus(x.ncdSetChannelOutput(env.port, 1, UINT32_MAX)), "ncdSetChannelOutput");
         check.expect(isStatus(x.ncdSetChannelTransceiver(env.port, 1, UINT32_MAX, UINT32_MAX, UINT32_MAX)),
                      "ncdSetChannelTransceiver");
         // A number made into a pointer, which stands for no event object. The library gets it as
         // an opaque handle and must answer a status without reading through it.
         void *handle = reinterpret_cast<void *>(static_cast<uintptr_t>(0x12345678));
         check.expect(isStatus(x.ncdSetNotification(env.port, &handle, UINT32_MAX)),
                      "ncdSetNotification with a handle of nothing");
     }},
    {"ncdTransmit with null and extreme frames", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.ncdTransmit(env.port, 1, nullptr) == VERR_WRONG_PARAMETER, "ncdTransmit(null)");
         VcanEvent frame;
         // All ones sets the tag as well, so this first frame is also of no known type. The second
         // frame below gets a valid tag, so that its dlc of 255 is not hidden behind the tag and
         // must be kept from sizing a copy of the 8 data bytes.
         std::memset(&frame, 0xFF, sizeof frame);
         auto e = exact(frame);
         check.expect(isStatus(x.ncdTransmit(env.port, ALL, e.get())), "ncdTransmit of a frame of all ones");
         frame.tag = VCAN_TX_MSG;
         auto tx = exact(frame);
         check.expect(isStatus(x.ncdTransmit(env.port, ALL, tx.get())), "ncdTransmit with dlc 255");
     }},
    {"ncdReceive1 and ncdReceive with null pointers and bad counts", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.ncdReceive1(env.port, nullptr) == VERR_WRONG_PARAMETER, "ncdReceive1(null)");
         // The waiting events must survive these calls: keepsState is true, so a refused receive
         // may not take anything out of the ring.
         Guarded<VcanEvent> events(2);
         Guarded<int32_t> count;
         check.expect(x.ncdReceive(env.port, 0, 0, nullptr, events.get()) == VERR_WRONG_PARAMETER && events.intact(),
                      "ncdReceive(count null)");
         *count.get() = 2;
         check.expect(x.ncdReceive(env.port, 0, 0, count.get(), nullptr) == VERR_WRONG_PARAMETER && *count.get() == 2 &&
                          count.intact(),
                      "ncdReceive(events null)");
         // A bad count must come back unchanged, not as 0, so that a caller can tell a refused
         // call from an empty queue.
         for (int32_t n : {0, -1, INT32_MIN}) {
             *count.get() = n;
             check.expect(x.ncdReceive(env.port, 0, 0, count.get(), events.get()) == VERR_WRONG_PARAMETER &&
                              *count.get() == n && events.intact() && count.intact(),
                          "ncdReceive with count " + std::to_string(n));
         }
         *count.get() = 2;
         check.expect(x.ncdReceive(env.port, 2, 0, count.get(), events.get()) == VERR_NOT_IMPLEMENTED &&
                          events.intact(),
                      "ncdReceive mode 2");
     }},
    {"ncdReceive takes no more than the room it was given", false,
     [](const Env &env, Check &check) {
         // Room for two with three frames waiting from the set-up: a third event written would hit
         // the guard behind the array.
         Guarded<VcanEvent> events(2);
         Guarded<int32_t> count;
         *count.get() = 2;
         check.expect(env.x.ncdReceive(env.port, 0, 0, count.get(), events.get()) == VSUCCESS && *count.get() == 2 &&
                          events.intact() && count.intact(),
                      "ncdReceive of 2 with more waiting");
         Guarded<int32_t> level;
         check.expect(env.x.ncdGetReceiveQueueLevel(env.port, nullptr) == VERR_WRONG_PARAMETER,
                      "ncdGetReceiveQueueLevel(null)");
         // The level starts at 0, so a positive value was written by the call and shows that the
         // event without room stayed in the queue.
         check.expect(env.x.ncdGetReceiveQueueLevel(env.port, level.get()) == VSUCCESS && *level.get() > 0 &&
                          level.intact(),
                      "the rest still waits");
     }},
    {"channel status and versions of indexes outside the table", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         // 4 is the first index past the table, 32 is past the bits of a channel mask, where a
         // shift by the index is undefined, and UINT32_MAX would overflow if one were added to it.
         for (uint32_t index : {uint32_t(env.channels), 32u, UINT32_MAX}) {
             const std::string i = " of index " + std::to_string(index);
             Guarded<VcanChannelStatus> status(1, 0x5A);
             // The size is filled in correctly, so that the index is the reason for the refusal.
             // It takes the first four bytes, which is why the check below looks at byte 4, the
             // first one that must keep its 0x5A.
             status.get()->size = sizeof(VcanChannelStatus);
             check.expect(x.ncdGetChannelStatus(index, status.get()) == VERROR && status.intact() &&
                              status.raw()[4] == 0x5A,
                          "ncdGetChannelStatus" + i + " writes nothing");
             // Starts as 0x5A bytes, so a zero was written by the call: unlike the status export,
             // this one clears its outputs when it fails.
             Guarded<uint32_t> versions(3, 0x5A);
             uint32_t *v = versions.get();
             check.expect(x.ncdGetChannelVersion(index, v, v + 1, v + 2) == VERROR && v[0] == 0 && v[2] == 0 &&
                              versions.intact(),
                          "ncdGetChannelVersion" + i + " gives zeros");
         }
         check.expect(x.ncdGetChannelStatus(0, nullptr) == VERROR, "ncdGetChannelStatus(null)");
         check.expect(isStatus(x.ncdGetChannelVersion(0, nullptr, nullptr, nullptr)), "ncdGetChannelVersion(null)");
     }},
    {"texts of codes and events at the extremes", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         // All four lie outside 0 to 255, so a text table indexed by the code without a range test
         // would be read out of bounds. Some text must still come back.
         for (NcdStatus code : {NcdStatus(-1), NcdStatus(INT16_MIN), NcdStatus(INT16_MAX), NcdStatus(256)}) {
             const char *text = x.ncdGetErrorString(code);
             check.expect(text && std::strlen(text) < 100, "ncdGetErrorString(" + std::to_string(code) + ")");
         }
         const char *none = x.ncdGetEventString(nullptr);
         check.expect(none == nullptr || std::strlen(none) < 200, "ncdGetEventString(null)");
         for (uint8_t tag :
              {uint8_t(0), uint8_t(VCAN_RX_MSG), uint8_t(VCAN_CHIP_STATE), uint8_t(VCAN_TIMER), uint8_t(255)}) {
             VcanEvent event;
             // All ones gives numbers their most digits and lengths their largest value, so that a
             // formatted text is as long as it can get and still has to stay under 200 characters.
             std::memset(&event, 0xFF, sizeof event);
             event.tag = tag;
             auto e = exact(event);
             const char *text = x.ncdGetEventString(e.get());
             check.expect(text && std::strlen(text) < 200,
                          "ncdGetEventString of tag " + std::to_string(tag) + " with every field all ones");
         }
     }},

    // ---- The measurement interface -----------------------------------------------
    {"dv version and identification exports with null and short buffers", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.dvDriverType() == DV_DRIVER_TYPE, "dvDriverType again");
         check.expect(x.dvDownload(UINT32_MAX) == 1, "dvDownload");
         check.expect(x.dvErrorChip() == -1, "dvErrorChip");
         // Address 1 cannot be called, so a handler that the library did call would fault and be
         // noticed.
         check.expect(x.dvSetTimeHandler(reinterpret_cast<void *>(static_cast<uintptr_t>(1))) == 0 &&
                          x.dvSetMsTimerHandler(reinterpret_cast<void *>(static_cast<uintptr_t>(1))) == 0,
                      "the timer handlers are taken and never called");
         // dvError must be asked after the failing call, which && ensures, and before another dv
         // call can replace the error.
         check.expect(x.dvGetVersion(nullptr) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER, "dvGetVersion(null)");
         check.expect(x.dvextGetVersion(nullptr) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER,
                      "dvextGetVersion(null)");
         // Filled with 'x', so that even a lone terminator written into a buffer without room
         // changes the first byte.
         Guarded<char> file(8, 'x');
         Guarded<char> date(8, 'x');
         for (int32_t dateSize : {0, -1, INT32_MIN}) {
             check.expect(x.CANDRVGetModuleParameters(file.get(), 0, date.get(), dateSize, INT32_MIN) == 0 &&
                              file.raw()[0] == 'x' && date.raw()[0] == 'x' && file.intact() && date.intact(),
                          "CANDRVGetModuleParameters with no room writes nothing (" + std::to_string(dateSize) + ")");
         }
         // The last byte was 'x' before, so the zero shows that the text was ended inside the
         // eight bytes it was given.
         check.expect(x.CANDRVGetModuleParameters(file.get(), 8, date.get(), 8, INT32_MAX) == 2 && file.intact() &&
                          date.intact() && date.raw()[7] == '\0',
                      "CANDRVGetModuleParameters with 8 bytes of room");
         check.expect(x.CANDRVGetModuleParameters(nullptr, 100, nullptr, 100, 310) == 1,
                      "CANDRVGetModuleParameters(null, null)");
     }},
    {"dvextGetVersion with bad chip arrays", false,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         for (int32_t nchan : {-1, 0, 2, INT32_MIN}) {
             Guarded<DvExtChip> chips(2);
             Guarded<DvExtVersion> version;
             version.get()->flags = DV_EXTVER_APPID | DV_EXTVER_CHIP_TYPES | DV_EXTVER_NCHAN;
             version.get()->appid = 1;
             // Only a count of 2 comes with an array, and it has exactly two entries; the other
             // counts get null, so a library that trusts the flags without testing the count would
             // write through it.
             version.get()->extChipType = nchan > 0 ? chips.get() : nullptr;
             version.get()->nchan = nchan;
             const int32_t r = x.dvextGetVersion(version.get());
             check.expect((r == 0 || r == 1) && chips.intact() && version.intact(),
                          "dvextGetVersion with nchan " + std::to_string(nchan) + " stays in its records");
         }
         Guarded<DvExtVersion> version;
         // Asks for everything at once, including chip types for 32 channels, while the array is
         // null. The call may succeed or fail but must not write through the null pointer.
         version.get()->flags = UINT32_MAX;
         version.get()->appid = UINT32_MAX;
         version.get()->extChipType = nullptr;
         version.get()->nchan = 32;
         const int32_t r = x.dvextGetVersion(version.get());
         check.expect(r <= 1 && version.intact(), "dvextGetVersion asked for chip types without an array");
     }},
    {"dvBoardInit", true,
     [](const Env &env, Check &check) {
         Guarded<uint8_t> board(6, 0xCC);
         check.expect(env.x.dvBoardInit(board.get()) == 1 && board.intact(), "dvBoardInit writes its word only");
         // Null may be accepted or refused; when it is refused, dvError must give the reason.
         check.expect(env.x.dvBoardInit(nullptr) == 1 || env.x.dvError() == DV_ERR_WRONG_PARAMETER,
                      "dvBoardInit(null)");
     }},
    {"dv set-up with null and extreme records", false,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         DvChipParams p;
         std::memset(&p, 0, sizeof p);
         p.chipType = DV_CHIP_1000;
         auto pp = exact(p);
         const DvMeasureSetup setup = {UINT16_MAX, UINT16_MAX};
         auto ps = exact(setup);
         check.expect(x.dvMeasureInit(nullptr, pp.get(), ps.get()) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER,
                      "dvMeasureInit(null)");
         check.expect(x.dvMeasureInit(pp.get(), pp.get(), nullptr) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER,
                      "dvMeasureInit(setup null)");
         DvChipParams ones;
         std::memset(&ones, 0xFF, sizeof ones);
         auto po = exact(ones);
         // The chip type is all ones too, so the record is refused for its type before the other
         // fields matter. The two tries below put in a known type, so that the remaining all-ones
         // values are reached.
         check.expect(x.dvMeasureInit(po.get(), po.get(), ps.get()) == 0 && x.dvError() == DV_ERR_UNKNOWN_CHIP_TYPE,
                      "dvMeasureInit with every field all ones");
         ones.chipType = DV_CHIP_1000;
         auto p1 = exact(ones);
         check.expect(x.dvMeasureInit(p1.get(), p1.get(), ps.get()) <= 1,
                      "dvMeasureInit of chip type 1000 with every other field all ones");
         ones.chipType = DV_CHIP_527;
         auto p5 = exact(ones);
         check.expect(x.dvMeasureInit(p5.get(), p5.get(), ps.get()) <= 1,
                      "dvMeasureInit of chip type 527 with every other field all ones");
         check.expect(x.dvextMeasureInit(nullptr, 1, ps.get()) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER,
                      "dvextMeasureInit(null)");
         for (int32_t nchan : {-1, INT32_MIN, 0, 33}) {
             // An array of no elements would leave nothing to point at, so counts of 0 and below
             // still get one real record. 33 gets all its 33 records, one more than a 32-bit mask
             // has bits.
             const size_t n = nchan > 0 ? size_t(nchan) : 1;
             Guarded<DvExtChip> chips(n, 0xFF);
             check.expect(x.dvextMeasureInit(chips.get(), nchan, ps.get()) <= 1 && chips.intact(),
                          "dvextMeasureInit of " + std::to_string(nchan) + " records of all ones stays in them");
         }
     }},
    {"dv commands with null, unknown and extreme records", false,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         check.expect(x.dvPutCommand(nullptr) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER, "dvPutCommand(null)");
         check.expect(x.dvextPutCommand(nullptr) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER,
                      "dvextPutCommand(null)");
         const uint32_t codes[] = {DV_CMD_TRANSMIT,     DV_CMD_STATISTICS, DV_CMD_ERROR_FRAME,
                                   DV_CMD_REINIT,       DV_CMD_LINE_MODE,  DV_CMD_APPLY_LINE_MODE,
                                   DV_CMD_EXT_TRANSMIT, DV_CMD_EXT_REINIT, 1,
                                   UINT32_MAX};
         // Ten codes with two fills give 20 records, each sent through both exports. With 0xFF the
         // lengths and channel numbers inside are at their largest.
         for (uint8_t fill : {uint8_t(0), uint8_t(0xFF)}) {
             for (uint32_t code : codes) {
                 DvCommand command;
                 std::memset(&command, fill, sizeof command);
                 command.code = code;
                 // The payload of a re-initialisation holds pointers, and a fill of 0xFF would
                 // make them wild addresses that no library could test. They are set to null, and
                 // only the count is taken to its extremes: INT32_MIN for fill 0, INT32_MAX for
                 // fill 0xFF.
                 if (code == DV_CMD_REINIT || code == DV_CMD_EXT_REINIT) {
                     // Null record pointers; the extended count at its extremes.
                     std::memset(&command.payload, 0, sizeof command.payload);
                     command.payload.extReinit.chipCount = fill ? INT32_MAX : INT32_MIN;
                 }
                 auto c = exact(command);
                 const std::string what = "command " + std::to_string(code) + " filled with " + std::to_string(fill);
                 check.expect(x.dvPutCommand(c.get()) <= 1, "dvPutCommand, " + what);
                 check.expect(x.dvextPutCommand(c.get()) <= 1, "dvextPutCommand, " + what);
             }
         }
         // In the loop an unknown code only had to be survived; here it must also be refused with
         // its own error.
         DvCommand unknown;
         std::memset(&unknown, 0, sizeof unknown);
         unknown.code = UINT32_MAX;
         check.expect(x.dvPutCommand(&unknown) == 0 && x.dvError() == DV_ERR_UNKNOWN_COMMAND, "an unknown command");
     }},
    {"dv events into null records", true,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         // With keepsState true, a refused call may not use up an event of the running
         // measurement.
         check.expect(x.dvGetEvent(nullptr) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER, "dvGetEvent(null)");
         check.expect(x.dvextGetEvent(nullptr) == 0 && x.dvError() == DV_ERR_WRONG_PARAMETER, "dvextGetEvent(null)");
     }},
    {"dv events stay in their records", false,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         // Four rounds through both exports, so up to eight events of different kinds may be
         // taken. An empty queue is also a valid answer.
         for (int i = 0; i < 4; i++) {
             Guarded<DvEvent> e;
             Guarded<DvEvent> f;
             check.expect(x.dvGetEvent(e.get()) <= 1 && e.intact(), "dvGetEvent writes its record only");
             check.expect(x.dvextGetEvent(f.get()) <= 1 && f.intact(), "dvextGetEvent writes its record only");
         }
         const int32_t n = x.dvGetBufferState();
         check.expect(n >= 0 && n <= 255, "dvGetBufferState");
         check.expect(x.dvPassEventHandle(reinterpret_cast<void *>(static_cast<uintptr_t>(0x12345678))) <= 1,
                      "dvPassEventHandle with a handle of nothing");
         // Comes after the made-up handle, so that this null is the last one passed before the
         // case ends.
         check.expect(x.dvPassEventHandle(nullptr) <= 1, "dvPassEventHandle(null)");
     }},
    {"the measurement exports after shut-down", false,
     [](const Env &env, Check &check) {
         const Exports &x = env.x;
         // The second call finds nothing left to shut down and must still answer 1; tearDown then
         // makes a third.
         check.expect(x.dvShutDown() == 1 && x.dvShutDown() == 1, "dvShutDown twice");
         check.expect(x.dvMeasureStart() == 0 && x.dvError() == DV_ERR_GENERAL, "dvMeasureStart without a port");
         check.expect(x.dvMeasureStop() == 0 && x.dvError() == DV_ERR_GENERAL, "dvMeasureStop without a port");
         check.expect(x.dvBoardStatus() == 0 && x.dvError() == DV_ERR_GENERAL, "dvBoardStatus without a port");
         // Has no result to check; it must simply return when there is no port to clear.
         x.dvClearFifo();
         Guarded<DvEvent> e;
         check.expect(x.dvGetEvent(e.get()) == 0 && e.intact(), "dvGetEvent without a port");
         check.expect(x.dvextGetEvent(e.get()) == 0 && e.intact(), "dvextGetEvent without a port");
         check.expect(x.dvGetBufferState() == 0, "dvGetBufferState without a port");
         DvCommand command;
         std::memset(&command, 0, sizeof command);
         check.expect(x.dvPutCommand(&command) == 0 && x.dvextPutCommand(&command) == 0,
                      "a transmission without a port");
         // Must be refused here, while the same call during a measurement may answer either way.
         check.expect(x.dvPassEventHandle(nullptr) == 0, "dvPassEventHandle without a port");
     }},
};

} // namespace badinput
