// candrv timing: a bit rate as the library's search sets it up, or the
// BTR0 / BTR1 registers of an SJA1000 as the library converts them, each
// with whether the library's check accepts the result.
#include <cstdio>

#include "commands.h"
#include "contract/bit_timing.h"
#include "printing.h"

namespace candrv {

namespace {

// One line of bit timing, and the check's verdict. Returns the exit status.
int describe(const std::string &what, const VcanChipParams &bt)
{
    const uint32_t quanta = btQuanta(bt.tseg1, bt.tseg2);
    // The line is left open here: the verdict either continues it with the prescaler or breaks it
    // and gives the reason for the refusal.
    std::printf("%s: %lu bit/s, %s", what.c_str(), static_cast<unsigned long>(bt.bitRate), bitTimingText(bt).c_str());
    if (btCheckParams(bt) == VSUCCESS) {
        std::printf(", prescaler %lu\n", static_cast<unsigned long>(btPrescaler(bt)));
        return 0;
    }
    const uint64_t ratio = btClockRatio(bt.bitRate, quanta);
    // A whole multiple of the step means that the division works out but the controller lacks that
    // prescaler. With a remainder, no prescaler gives this rate with these quanta, so the message
    // blames the rate instead.
    if (ratio % BT_PRESCALER_STEP == 0)
        std::printf("\nrefused: it needs prescaler %llu, the controller has 1 to %lu\n",
                    static_cast<unsigned long long>(ratio / BT_PRESCALER_STEP),
                    static_cast<unsigned long>(BT_PRESCALER_MAX));
    else
        std::printf("\nrefused: %lu bit/s in %lu quanta is no whole division of the 8 MHz clock\n",
                    static_cast<unsigned long>(bt.bitRate), static_cast<unsigned long>(quanta));
    return 1;
}

uint32_t parseRegister(const std::string &text, const char *name)
{
    // Read in base 16: 1C gives 28, while 100 gives 256 and is refused as more than 8 bits.
    const uint32_t value = parseNumber(text, name, 16);
    if (value > 0xFF)
        throw UsageError(std::string(name) + " is an 8-bit register, not '" + text + "'");
    return value;
}

int timing(const Arguments &arguments, const Options &)
{
    const Args &args = arguments.operands();
    // The number of operands alone picks the form: one is a decimal bit rate, two are hex
    // registers, and any other number is a usage error.
    if (args.size() == 1) {
        const uint32_t rate = parseNumber(args[0], "the bit rate", 10);
        VcanChipParams bt;
        if (!btSearchBitrate(rate, &bt)) {
            // The search gives one failure for two causes, so the range is tested again here to
            // name the right one. bt is not read on this path.
            if (rate < BT_MIN_BITRATE || rate > BT_MAX_BITRATE)
                std::printf("refused: the bit rate lies from %lu to %lu bit/s\n",
                            static_cast<unsigned long>(BT_MIN_BITRATE), static_cast<unsigned long>(BT_MAX_BITRATE));
            else
                std::printf("refused: no tseg1 / tseg2 pair divides the 8 MHz clock into %lu bit/s\n",
                            static_cast<unsigned long>(rate));
            return 1;
        }
        return describe("ncdSetChannelBitrate " + args[0], bt);
    }
    if (args.size() == 2) {
        const uint32_t btr0 = parseRegister(args[0], "BTR0");
        const uint32_t btr1 = parseRegister(args[1], "BTR1");
        // The longest text is 33 characters and a terminating zero, as parseRegister holds each
        // value to two hex digits.
        char what[48];
        std::snprintf(what, sizeof what, "ncdSetChannelParamsC200 0x%02lX 0x%02lX", static_cast<unsigned long>(btr0),
                      static_cast<unsigned long>(btr1));
        // Registers skip the search, since they already fix the segments; the check in describe
        // decides whether the result is accepted.
        return describe(what, btFromC200(btr0, btr1));
    }
    throw UsageError("timing takes a bit rate, or the two registers BTR0 BTR1");
}

} // namespace

// The two usage lines stand for the two operand counts that timing tells apart, and the exit
// status promised in the help is what describe and the failed search return.
const Command timingCommand = {{"timing",
                                "RATE\nBTR0 BTR1",
                                "the bit timing of a bit rate or of SJA1000 registers",
                                "The bit timing that ncdSetChannelBitrate sets up for RATE bit/s (the pair of\n"
                                "time segments whose sample point lies nearest 65 %), or that\n"
                                "ncdSetChannelParamsC200 makes of the SJA1000 registers BTR0 and BTR1 (hex),\n"
                                "with the prescaler of the 8 MHz clock; exit status 1 when the library would\n"
                                "refuse it.\n",
                                {},
                                "",
                                "candrv timing 500000\ncandrv timing 83333\ncandrv timing 0x41 0x1C"},
                               timing};

} // namespace candrv
