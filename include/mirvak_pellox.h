/* The Mirvak CAN driver library: include this one header.
 *
 * Threads: the library starts no thread, and takes no lock but the one its
 * entry point holds while it runs. Its tables are unguarded: the channel
 * table, the ports, the read side of each receive ring, the one-event buffer
 * of ncdReceive1, the measurement state and the text of ncdGetEventString. A
 * host calls the library from one thread at a time: the thread may change
 * from call to call, but no two calls overlap. The kernel driver (or the
 * simulated one, with threads of its own) is the other side of each receive
 * ring: it writes the events and their index, the library only the read
 * index. */
#ifndef MIRVAK_PELLOX_H
#define MIRVAK_PELLOX_H

#include "ncd.h"
#include "dv.h"

#endif
