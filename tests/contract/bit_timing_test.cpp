// The bit-timing computations behind the three bit-timing exports.
#include <gtest/gtest.h>

#include <cstring>

#include "contract/bit_timing.h"

namespace {

// Builds a record with a single-width jump (sjw 1) and one sample (sam 1). The value
// initialisation leaves the fields not named here at zero, so two records built alike agree in
// them too.
VcanChipParams params(uint32_t bitRate, uint8_t tseg1, uint8_t tseg2)
{
    VcanChipParams p{};
    p.bitRate = bitRate;
    p.sjw = 1;
    p.tseg1 = tseg1;
    p.tseg2 = tseg2;
    p.sam = 1;
    return p;
}

// One bit is 1 + tseg1 + tseg2 quanta, and the sample point is the percentage before tseg2,
// rounded down: for 4 and 3 that is 5 of 8 quanta, 62.
TEST(BitrateSearch, PicksTheSamplePointNearest65Percent)
{
    // The prescaler is 512000000 / (rate * quanta) / 64. 100000 with 12 and 7 has 20 quanta,
    // 512000000 / 2000000 = 256, prescaler 4. At 83333 the first division leaves a remainder and
    // is cut to 1024, hence 16.
    const struct {
        uint32_t rate;
        uint8_t tseg1, tseg2;
        uint32_t samplePoint, prescaler; // prescaler 0: refused by the check
    } cases[] = {
        {1000000, 4, 3, 62, 1}, {500000, 4, 3, 62, 2},  {250000, 4, 3, 62, 4},
        {125000, 4, 3, 62, 8},  {800000, 5, 4, 60, 1},  {100000, 12, 7, 65, 4},
        {83333, 3, 2, 66, 16},  {10000, 12, 7, 65, 40}, {5000, 12, 7, 65, 0}, // would need prescaler 80
    };
    for (const auto &c : cases) {
        VcanChipParams p{};
        ASSERT_EQ(btSearchBitrate(c.rate, &p), 1) << c.rate;
        EXPECT_EQ(p.bitRate, c.rate);
        EXPECT_EQ(p.tseg1, c.tseg1) << c.rate;
        EXPECT_EQ(p.tseg2, c.tseg2) << c.rate;
        EXPECT_EQ(p.sjw, 1);
        EXPECT_EQ(p.sam, 1);
        EXPECT_EQ(btSamplePoint(p.tseg1, p.tseg2), c.samplePoint) << c.rate;
        EXPECT_EQ(btPrescaler(p), c.prescaler) << c.rate;
        // The search and the check disagree at 5000: the search finds a pair and returns 1, while
        // the check refuses it because 80 is above the largest prescaler, 64.
        EXPECT_EQ(btCheckParams(p), c.prescaler ? VSUCCESS : VERR_WRONG_PARAMETER) << c.rate;
    }
}

TEST(BitrateSearch, RefusesRatesOutsideTheRangeOrWithoutAFittingPair)
{
    // Values the search would not leave behind, so that a write on a refused rate shows in the
    // comparison. 4999 and 1000001 lie just outside the accepted ends 5000 and 1000000.
    VcanChipParams p = params(1, 2, 3);
    const VcanChipParams before = p;
    // 300000: 512000000 / (300000 * q) is a multiple of 64 for no q
    for (uint32_t rate : {0u, 4999u, 1000001u, 300000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(btSearchBitrate(rate, &p), 0) << rate;
        EXPECT_EQ(0, std::memcmp(&p, &before, sizeof p)) << rate;
    }
}

TEST(BitTimingCheck, PrescalerMustBeWholeAndWithinRange)
{
    // With 4 and 3 a bit has 8 quanta: 15625 * 8 = 125000, and 512000000 / 125000 = 4096 = 64 *
    // 64.
    const struct {
        VcanChipParams p;
        int status;
    } cases[] = {
        {params(1000000, 4, 3), VSUCCESS},             // prescaler 1
        {params(125000, 4, 3), VSUCCESS},              // 8
        {params(15625, 4, 3), VSUCCESS},               // 64, the largest
        {params(15500, 4, 3), VERR_WRONG_PARAMETER},   // 512000000 / 124000 = 4129
        {params(300000, 4, 3), VERR_WRONG_PARAMETER},  // 213, not a multiple of 64
        {params(0, 4, 3), VERR_WRONG_PARAMETER},       // no rate
        {params(2000000, 4, 3), VERR_WRONG_PARAMETER}, // 32: prescaler 0
        {params(7812, 4, 3), VERR_WRONG_PARAMETER},    // 8192: prescaler 128
        // 537870912 * 8 wraps to 8000000 in 32 bits and would pass as
        // prescaler 1: the product must not wrap
        {params(537870912u, 4, 3), VERR_WRONG_PARAMETER},
    };
    for (const auto &c : cases)
        EXPECT_EQ(btCheckParams(c.p), c.status) << c.p.bitRate << " " << int(c.p.tseg1) << "/" << int(c.p.tseg2);
}

TEST(C200Registers, ConvertToBitTiming)
{
    // 0x41 holds sjw - 1 in its top two bits and the prescaler - 1 in the low six, so sjw 2 and
    // prescaler 2. 0x1C holds tseg2 - 1 in bits 4 to 6 and tseg1 - 1 in the low four, so 2 and 13.
    // That makes 16 quanta and 8000000 / 2 / 16 = 250000; bit 7, set in 0x9C, turns sam from 1
    // into 3.
    const struct {
        uint32_t btr0, btr1;
        uint32_t bitRate;
        uint8_t sjw, tseg1, tseg2, sam;
    } cases[] = {
        {0x00, 0x14, 1000000, 1, 5, 2, 1},   {0x41, 0x1C, 250000, 2, 13, 2, 1},
        {0x41, 0x9C, 250000, 2, 13, 2, 3},   {0xFF, 0xFF, 5000, 4, 16, 8, 3}, // (512000000 / 4096) / 25
        {0x100, 0x314, 1000000, 1, 5, 2, 1},                                  // only the low 8 bits count
    };
    for (const auto &c : cases) {
        const VcanChipParams p = btFromC200(c.btr0, c.btr1);
        EXPECT_EQ(p.bitRate, c.bitRate) << c.btr0 << "/" << c.btr1;
        EXPECT_EQ(p.sjw, c.sjw);
        EXPECT_EQ(p.tseg1, c.tseg1);
        EXPECT_EQ(p.tseg2, c.tseg2);
        EXPECT_EQ(p.sam, c.sam);
    }
}

} // namespace
