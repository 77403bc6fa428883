// The driver's side of the seam to the gateway: a server's frames enter
// the joined bus as another node's, and never go back out.
#include "driver.h"

namespace simdrv {

void fromServer(int bus, const std::vector<VcanEvent> &frames)
{
    Guard g;
    for (const VcanEvent &ev : frames)
        sendFromNode(bus, ev, nullptr, joinedNode(bus));
}

bool serverFramesBacklogged(int bus)
{
    Guard g;
    return nodeFramesWaiting(bus, joinedNode(bus)) >= NODE_BACKLOG_FRAMES / 2;
}

void serverNodeUp(int bus)
{
    Guard g;
    sendWaiting(bus);
}

} // namespace simdrv
