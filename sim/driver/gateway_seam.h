// The seam between the driver and the gateway (gateway/), which joins
// bench buses to buses of socketcand servers. The driver tells it of each
// frame a bus carries and asks whether a bus may take more; the gateway
// hands the driver what a server's bus carried. Neither holds the other's
// lock: the gateway guards its state with a lock of its own, which it takes
// inside the driver's when the driver calls in, and it never calls the
// driver while it holds it.
#pragma once

#include <vector>

#include "vcan_records.h"

namespace simdrv {

// The driver's calls. toServer, serverBacklogFull, anyJoinedBus and
// joinedBusUp are made with the driver's lock held or not; awaitSentToServers and
// stopJoinedBuses without it.
//
// A frame a channel of the bus sent: also to the server, when joined.
void toServer(int bus, const VcanEvent &frame);
// The bus's frames wait for a server that reads slowly: its channels' transmit
// queues count as full.
bool serverBacklogFull(int bus);
bool anyJoinedBus();
// The bus is joined and its server connected: another node acknowledges.
bool joinedBusUp(int bus);
// Until what the channels sent has gone to the servers, at most ms: a
// closing channel device finishes its transmissions, as a chip would.
void awaitSentToServers(int ms);
void stopJoinedBuses();

// The gateway's call, made without its lock: frames of a server's bus,
// sent on the joined bus as another node's (gateway_seam.cpp).
void fromServer(int bus, const std::vector<VcanEvent> &frames);
// The bus has a backlog of the server's frames to carry: the server's
// socket is not read, so that TCP holds the server back.
bool serverFramesBacklogged(int bus);
// The server's bus is back: a node that acknowledges, so what waited for one
// goes.
void serverNodeUp(int bus);

} // namespace simdrv
