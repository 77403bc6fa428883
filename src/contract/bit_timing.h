// Bit timing of the channels' CAN controllers, as the ncd bit-timing exports
// check and derive it. The controllers count time quanta of a prescaled
// 8 MHz clock; a bit is one sync quantum plus tseg1 plus tseg2.
//
// Pure computations, kept inline so that the candrv tool prints exactly what
// the library accepts without linking the library's internals.
#pragma once

#include <cstdint>

#include "vcan_records.h"
#include "vcan_status.h"

// 8 MHz times the prescaler step of 64: x = BT_CLOCK / (bitRate * quanta)
// must be a whole multiple of 64, and x / 64 is the prescaler.
constexpr uint32_t BT_CLOCK = 512000000u;
constexpr uint32_t BT_PRESCALER_STEP = 64u;
constexpr uint32_t BT_PRESCALER_MAX = 64u;

constexpr uint32_t BT_MIN_BITRATE = 5000u;
constexpr uint32_t BT_MAX_BITRATE = 1000000u;
constexpr uint32_t BT_SAMPLE_POINT_GOAL = 65u; // percent

// Quanta per bit.
inline uint32_t btQuanta(uint32_t tseg1, uint32_t tseg2) { return tseg1 + tseg2 + 1u; }

// BT_CLOCK / (bitRate * quanta), rounded down. The product is formed in 64
// bits: a 32-bit product wraps for absurd bit rates and could then land on a
// value that passes the prescaler test. 0 when the product is 0.
inline uint64_t btClockRatio(uint32_t bitRate, uint32_t quanta)
{
    const uint64_t d = static_cast<uint64_t>(bitRate) * quanta;
    return d == 0 ? 0 : BT_CLOCK / d;
}

// The prescaler of a bit timing: 1 to 64 when the timing fits the clock
// exactly, else 0.
inline uint32_t btPrescaler(const VcanChipParams &p)
{
    const uint64_t x = btClockRatio(p.bitRate, btQuanta(p.tseg1, p.tseg2));
    if (x % BT_PRESCALER_STEP != 0)
        return 0;
    const uint64_t prescaler = x / BT_PRESCALER_STEP;
    return prescaler >= 1 && prescaler <= BT_PRESCALER_MAX ? static_cast<uint32_t>(prescaler) : 0;
}

// Sample point in percent of the bit, rounded down.
inline uint32_t btSamplePoint(uint32_t tseg1, uint32_t tseg2) { return (tseg1 + 1u) * 100u / btQuanta(tseg1, tseg2); }

// The check of ncdSetChannelParams: VSUCCESS or VERR_WRONG_PARAMETER. sjw and
// sam are not tested.
inline int btCheckParams(const VcanChipParams &p) { return btPrescaler(p) != 0 ? VSUCCESS : VERR_WRONG_PARAMETER; }

// Bit timing from the BTR0 / BTR1 registers of an 82C200 / SJA1000; only the
// low 8 bits of each are used.
inline VcanChipParams btFromC200(uint32_t btr0, uint32_t btr1)
{
    VcanChipParams p;
    p.sjw = static_cast<uint8_t>(((btr0 & 0xC0u) >> 6) + 1u);
    p.tseg1 = static_cast<uint8_t>((btr1 & 0x0Fu) + 1u);
    p.tseg2 = static_cast<uint8_t>(((btr1 & 0x70u) >> 4) + 1u);
    p.sam = (btr1 & 0x80u) ? 3 : 1;
    p.bitRate = (BT_CLOCK / (((btr0 & 0x3Fu) + 1u) * BT_PRESCALER_STEP)) / btQuanta(p.tseg1, p.tseg2);
    return p;
}

// The search of ncdSetChannelBitrate: the (tseg1, tseg2) pair whose quanta
// divide the clock for this rate and whose sample point lies nearest 65 %;
// on a tie the first found (lower tseg1, then lower tseg2). Returns 1 with
// *out filled (sjw 1, sam 1), or 0 when the rate is outside 5000 to 1000000
// or no pair fits. The prescaler range is not looked at here: the check of
// ncdSetChannelParams refuses a pair that needs more than 64.
inline int btSearchBitrate(uint32_t rate, VcanChipParams *out)
{
    if (rate < BT_MIN_BITRATE || rate > BT_MAX_BITRATE)
        return 0;
    uint32_t best = 100;
    uint32_t bestTseg1 = 0;
    uint32_t bestTseg2 = 0;
    for (uint32_t tseg1 = 3; tseg1 <= 16; tseg1++) {
        for (uint32_t tseg2 = 2; tseg2 <= 8; tseg2++) {
            if (btClockRatio(rate, btQuanta(tseg1, tseg2)) % BT_PRESCALER_STEP != 0)
                continue;
            const uint32_t sp = btSamplePoint(tseg1, tseg2);
            const uint32_t deviation =
                sp > BT_SAMPLE_POINT_GOAL ? sp - BT_SAMPLE_POINT_GOAL : BT_SAMPLE_POINT_GOAL - sp;
            if (deviation < best) {
                best = deviation;
                bestTseg1 = tseg1;
                bestTseg2 = tseg2;
            }
        }
    }
    if (best == 100)
        return 0;
    out->bitRate = rate;
    out->sjw = 1;
    out->tseg1 = static_cast<uint8_t>(bestTseg1);
    out->tseg2 = static_cast<uint8_t>(bestTseg2);
    out->sam = 1;
    return 1;
}
