/* The Mirvak CAN driver library: include this one header. */
#ifndef MIRVAK_PELLOX_H
#define MIRVAK_PELLOX_H

#include "ncd.h"
#include "dv.h"

#endif
