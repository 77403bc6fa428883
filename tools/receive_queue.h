// The receive queue of a command that shows the bench's traffic as it comes:
// its size, and what it lost. A full queue drops the events that arrive (the
// driver counts each as an overrun of its channel), so output written from
// it has holes: the command says how many events each channel lost, on
// standard error, and ends with status 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command_line.h"
#include "session.h"

namespace candrv {

// Enough for what the bench at load delivers faster than the output takes
// it: a joined bus hands on a server's burst as fast as the network brings
// it, and each channel of the bus receives every frame. A burst of 30,000
// frames from python-can through candrv serve to a joined bus of four
// channels overran a queue of 32,768 events and never one of 131,072; a
// burst of 100,000 overran 65,536 and not this one.
inline constexpr int32_t DEFAULT_QUEUE = 262144;
inline constexpr int32_t MIN_QUEUE = 16, MAX_QUEUE = 1048576; // the library's least, the driver's most

inline constexpr Option QUEUE_OPTION = {"--queue", "N",
                                        "a receive queue of N events, 16 to 1048576 (default\n"
                                        "262144, 5.5 MiB): the burst it holds while the output\n"
                                        "catches up",
                                        false};

// --queue N, else the default.
int32_t readQueueSize(const Arguments &args);

// Once the port's channels are deactivated: the events its queue dropped on
// each of `channels` since the bench was opened, as the driver counted them
// (read from the channels' statistics, after the queue is emptied). Then, on
// standard error, "candrv COMMAND: events lost to overruns: can0 0, can1 12"
// when `always` or any were lost. Whether any were.
bool reportLosses(const std::string &command, Port &port, const std::vector<Channel> &channels, int32_t queueSize,
                  bool always);

} // namespace candrv
