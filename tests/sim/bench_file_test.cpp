// Bench files: what a file builds, and the refusal of a bad one, which
// changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ncd.h"
#include "sim_fixture.h"

namespace {

// Feeds bench text to the simulator and compares what the driver library and the simulator then
// report with what the text asked for. One test loads a good bench and follows it from the channel
// configuration to the events of one channel on the virtual clock. The table tests load faulty
// text and compare the whole error message, then look for cards left behind, so they need to start
// with no bench loaded. HostBench, derived from this fixture, goes through a file on disk and the
// environment variable instead of a string.
class BenchFile : public SimTest {};

// The card's bus=1 holds for all its channels until the channel line takes the first one back to
// bus 0. A # inside a field, as in 123#0A0B, belongs to the frame, while the one after a space
// starts a comment.
const char BENCH[] = R"(# two buses
driver MVKB maxcards=4 timers=1
card MVKB 0 hwtype=61 hwindex=3 channels=3 firmware=2.1.7 bus=1
channel MVKB0a name="Engine CAN" transceiver=200 bus=0   # back on bus 0
node bus=1 frame=123#0A0B every=100ms
node bus=1 frame=error every=150ms
busoff MVKB0c at=0.25s
)";

TEST_F(BenchFile, BuildsDriversCardsChannelsAndTraffic)
{
    ASSERT_EQ(simdrv_load_bench(BENCH, "two.bench"), 1) << simdrv_bench_error();
    EXPECT_STREQ(simdrv_bench_error(), "");
    ASSERT_EQ(ncdOpenDriver(), VSUCCESS);
    int32_t count = 0;
    // With no buffer the call gives only the channel count, which sizes the buffer for the second
    // call.
    ASSERT_EQ(ncdGetDriverConfig(&count, nullptr), VSUCCESS);
    ASSERT_EQ(count, 3);
    std::vector<uint8_t> buffer(VCAN_DRIVER_CONFIG_SIZE(count));
    auto *config = reinterpret_cast<VcanDriverConfig *>(buffer.data());
    ASSERT_EQ(ncdGetDriverConfig(&count, config), VSUCCESS);
    const VcanChannelConfig first = config->channel[0];
    EXPECT_STREQ(first.channelName, "Engine CAN");
    EXPECT_EQ(first.hwType, 61u);
    EXPECT_EQ(first.hwIndex, 3u);
    EXPECT_EQ(first.transceiverType, 200u);
    SimdrvChannelState a, c;
    ASSERT_EQ(simdrv_channel_state(0, 0, &a), 1);
    ASSERT_EQ(simdrv_channel_state(0, 2, &c), 1);
    EXPECT_EQ(a.bus, 0);
    EXPECT_EQ(c.bus, 1);

    // Channel MVKB0c (index 2) on bus 1 hears the node and the error frames,
    // and goes bus-off at 250 ms, after which it hears nothing.
    int32_t port = -1;
    uint32_t granted = 0;
    // Mask 0x4 is bit 2, the card's third channel, MVKB0c. The 0 after it asks for no init access.
    ASSERT_EQ(ncdOpenPort(&port, "t", 0x4, 0, &granted, 256), VSUCCESS);
    ASSERT_EQ(ncdActivateChannel(port, 0x4), VSUCCESS);
    simdrv_advance_us(300000);
    std::vector<std::string> seen;
    VcanEvent e[16];
    // In: the room in e. Out: the number of events received, which bounds the loop below.
    int32_t n = 16;
    ASSERT_EQ(ncdReceive(port, 0, 0, &n, e), VSUCCESS);
    for (int32_t i = 0; i < n; i++) {
        // The tag comes first, as it tells which member of the payload to read.
        if (e[i].tag == VCAN_CHIP_STATE)
            seen.push_back(e[i].payload.chipState.busStatus & VCAN_BUSOFF ? "busoff" : "chip");
        else if (e[i].payload.msg.flags & VCAN_ERROR_FRAME)
            seen.push_back("error");
        else
            seen.push_back(std::to_string(e[i].payload.msg.id));
    }
    // Frame 0x123 is 291 in decimal. It comes at 100 and 200 ms, the error frame at 150 ms and
    // bus-off at 250 ms. The frame and the error frame due at 300 ms find the channel off the bus
    // and leave no event.
    EXPECT_EQ(seen, (std::vector<std::string>{"291", "error", "291", "busoff"}));
    ncdClosePort(port);
}

TEST_F(BenchFile, ABadFileNamesTheLineAndChangesNothing)
{
    // Each text has its fault on its last line, so the lines above it must pass and be counted
    // from 1. Several values lie just past a limit: 256 over 255, 27 channels over 26, identifier
    // 800 over 7FF. 1.0000005s fails because it is 1000000.5 us, not a whole number of them.
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"driver A\nbogus 1\n",
         "f.bench, line 2: unknown keyword 'bogus' (driver, card, channel, node, ack, busoff, counters, short or bus)"},
        {"card A 0 hwtype=1 hwindex=0\n", "f.bench, line 1: card of driver A, which no driver line above names"},
        {"driver A\ncard A 0 hwtype=1\n", "f.bench, line 2: card needs hwindex="},
        {"driver A\ncard A 0 hwtype=256 hwindex=0\n",
         "f.bench, line 2: hwtype must be a number from 0 to 255, not '256'"},
        {"driver A\ncard A 0 hwtype=1 hwindex=0 channels=27\n", "f.bench, line 2: a card has 1 to 26 channels, not 27"},
        {"driver A\ncard A 0 hwtype=1 hwindex=0\ncard A 0 hwtype=1 hwindex=1\n",
         "f.bench, line 3: card A 0 is named twice"},
        {"driver A\ncard A 0 hwtype=1 hwindex=0 colour=red\n", "f.bench, line 2: card has no field 'colour'"},
        {"driver A\ncard A 0 hwtype=1 hwindex=0 firmware=1.2\n",
         "f.bench, line 2: firmware takes MAJOR.MINOR.BUILD, not '1.2'"},
        {"driver A\ncard A 0 hwtype=1 hwindex=0\nchannel A0c\n", "f.bench, line 3: no channel A0c on a card above"},
        {"driver A\nchannel A0a name=\"open\n", "f.bench, line 2: a quoted value has no closing quote"},
        {"node frame=123#0A0B every=0ms\n",
         "f.bench, line 1: every must be a time such as 250us, 100ms or 2.5s (1 us to 4294 s), not '0ms'"},
        {"node frame=123#0A0B every=1.0000005s\n",
         "f.bench, line 1: every must be a time such as 250us, 100ms or 2.5s (1 us to 4294 s), not '1.0000005s'"},
        {"node frame=123#0A0B every=10\n",
         "f.bench, line 1: every must be a time such as 250us, 100ms or 2.5s (1 us to 4294 s), not '10'"},
        {"node frame=800#00 every=10ms\n", "f.bench, line 1: bad frame '800#00': a standard identifier is at most 7FF"},
        {"node every=10ms\n", "f.bench, line 1: node needs frame="},
        {"driver A\ncard A 0 hwtype=1 hwindex=0\nchannel A0a transceiver=256\n",
         "f.bench, line 3: transceiver must be a number from 0 to 255, not '256'"},
        {"driver A\ndriver A\n", "f.bench, line 2: driver A is named twice"},
        {"driver A B\n", "f.bench, line 1: driver takes its NAME"},
        {"driver A maxcards=2 maxcards=3\n", "f.bench, line 1: the field maxcards is given twice"},
        {"busoff at=1s\n", "f.bench, line 1: busoff takes its DEVICE name, such as MVKA0a"},
        {"bus 0 quiet\n", "f.bench, line 1: bus takes its NUMBER, and ideal for an ideal wire"},
        {"bus 0 bitrate=2000000\n", "f.bench, line 1: bitrate must be a number from 0 to 1000000, not '2000000'"},
        {"short bus=0 at=1ms\n", "f.bench, line 1: short needs for="},
        {"driver A\ncard A 0 hwtype=1 hwindex=0\ncounters A0a tx=300\n",
         "f.bench, line 3: tx must be a number from 0 to 255, not '300'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(simdrv_load_bench(c.text, "f.bench"), 0);
        EXPECT_STREQ(simdrv_bench_error(), c.error);
        // Holds also where a valid card line precedes the faulty one, as in the case that names
        // card A 0 twice: nothing of a refused text is kept.
        EXPECT_EQ(simdrv_card_count(), 0);
        EXPECT_EQ(ncdOpenDriver(), VSUCCESS);
        // Starts at -1 so that the 0 expected below must come from the call.
        int32_t count = -1;
        EXPECT_EQ(ncdGetDriverConfig(&count, nullptr), VSUCCESS);
        EXPECT_EQ(count, 0);
        ncdCloseDriver();
    }
}

// The environment variable that names a host's bench, set for one test.
class HostBench : public BenchFile {
protected:
    // Null removes the variable. On Windows an empty value removes it too, whereas setenv leaves
    // it set but empty.
    static void name(const char *value)
    {
#ifdef _WIN32
        _putenv_s(SIMDRV_BENCH_VARIABLE, value ? value : "");
#else
        if (value)
            setenv(SIMDRV_BENCH_VARIABLE, value, 1);
        else
            unsetenv(SIMDRV_BENCH_VARIABLE);
#endif
    }
    void TearDown() override
    {
        // The variable belongs to the whole process, so it would otherwise reach tests that run
        // later in it. Removing a file that the test never wrote just fails, which does no harm.
        name(nullptr);
        std::remove(file_.c_str());
        BenchFile::TearDown();
    }
    // A bench file of the test's own.
    const char *write(const char *text)
    {
        // Binary mode keeps each \n a single byte on Windows too. A second call in the same test
        // replaces the file.
        FILE *f = std::fopen(file_.c_str(), "wb");
        std::fputs(text, f);
        std::fclose(f);
        // The pointer is into file_, so it holds as long as the fixture does.
        return file_.c_str();
    }

private:
    // One per test: ctest runs the tests side by side in one folder.
    std::string file_ = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".bench";
};

TEST_F(HostBench, TheNamedFileElseTheDefaultBench)
{
    name(write("driver MVKB\ncard MVKB 0 hwtype=61 hwindex=3 channels=3\n"));
    ASSERT_EQ(simdrv_load_host_bench(), 1) << simdrv_bench_error();
    EXPECT_STREQ(simdrv_channel_name(0, 2), "MVKB0c");

    // Unset and empty must both lead to the default bench. The cast gives both elements one type,
    // without which the list's type could not be deduced.
    for (const char *none : {static_cast<const char *>(nullptr), ""}) {
        // Drops the bench loaded before, so that the name checked below comes from this round's
        // load.
        simdrv_reset();
        name(none);
        ASSERT_EQ(simdrv_load_host_bench(), 1) << simdrv_bench_error();
        EXPECT_STREQ(simdrv_channel_name(1, 1), "MVKA1b") << "the default bench";
    }
}

TEST_F(HostBench, AFileThatDoesNotLoadChangesNothing)
{
    // A copy of the path, which is both the file to load and the start of the expected message.
    const std::string bad = write("driver A\ncard A 0 hwtype=1\n");
    const struct {
        const char *file;
        std::string error;
    } cases[] = {
        {bad.c_str(), bad + ", line 2: card needs hwindex="},
        {"no-such-file.bench", "no-such-file.bench: cannot be read"},
        {".", ".: cannot be read"}, // a directory reads as an empty file
    };
    // Each file is tried twice, through the variable and by its path, and both ways must give the
    // same message.
    for (const auto &c : cases) {
        name(c.file);
        EXPECT_EQ(simdrv_load_host_bench(), 0) << c.file;
        EXPECT_EQ(simdrv_bench_error(), c.error);
        EXPECT_EQ(simdrv_load_bench_file(c.file), 0) << c.file;
        EXPECT_EQ(simdrv_bench_error(), c.error);
        EXPECT_EQ(simdrv_card_count(), 0) << c.file;
    }
}

} // namespace
