// The bus parameters a measurement host here starts from, for chip type
// 1000: 500 kbit/s (btr0 0x00, btr1 0x1C), the normal output mode (1; 0 is
// silent, which sends nothing) and both acceptance filters open, unless told
// otherwise; a non-zero txrqMode also reports transmit requests. The benchmarks, candrv measure, the tests and the fuzz
// targets all take their records from here.
#pragma once

#include <cstring>

#include "dv.h"

inline DvChipParams dvBusParameters(int16_t txrqMode = 0, uint8_t btr0 = 0x00, uint8_t btr1 = 0x1C,
                                    uint32_t acceptanceMode = DV_ACCEPT_BOTH)
{
    DvChipParams p;
    std::memset(&p, 0, sizeof p);
    p.chipType = DV_CHIP_1000;
    p.txrqMode = txrqMode;
    p.btr0 = btr0;
    p.btr1 = btr1;
    p.outputMode = 1;
    p.acceptance.chip1000.acceptanceMode = acceptanceMode;
    return p;
}
