// The bus settings a client may make before it opens the bus (bit timing,
// control mode), and the statistics of control mode.
#include "serve_state.h"

namespace candrv {

void Server::setBitTiming(Client &client, Bus &bus, const socketcand::Message &m)
{
    // bitrate sample_point tq prop_seg phase_seg1 phase_seg2 sjw brp: the
    // segments when given, else the library's own search for the bit rate.
    const std::vector<uint64_t> &v = m.values;
    if (!(port_->initGranted() & bus.channel.mask)) {
        queue(client, socketcand::error("no init access on " + bus.name + ": another application holds it"));
        return;
    }
    // Each value alone first: their sum could wrap.
    if (v[0] == 0 || v[0] > 1000000 || v[3] > 255 || v[4] > 255 || v[3] + v[4] > 255 || v[5] > 255 || v[6] > 255) {
        queue(client, socketcand::error("bit timing out of range"));
        return;
    }
    NcdStatus status;
    if (v[5] != 0) {
        VcanChipParams p{};
        p.bitRate = static_cast<uint32_t>(v[0]);
        p.tseg1 = static_cast<uint8_t>(v[3] + v[4]);
        p.tseg2 = static_cast<uint8_t>(v[5]);
        p.sjw = static_cast<uint8_t>(v[6] ? v[6] : 1);
        p.sam = 1;
        status = ncdSetChannelParams(port_->handle(), bus.channel.mask, &p);
    } else {
        status = ncdSetChannelBitrate(port_->handle(), bus.channel.mask, static_cast<uint32_t>(v[0]));
    }
    queue(client, status == VSUCCESS ? socketcand::ok()
                                     : socketcand::error("the bit timing is refused: " + statusText(status)));
}

void Server::setControlMode(Client &client, Bus &bus, const socketcand::Message &m)
{
    const bool listenOnly = m.values[0] != 0, loopback = m.values[1] != 0, threeSamples = m.values[2] != 0;
    if (loopback) {
        queue(client, socketcand::error("loopback mode is not offered by the library"));
        return;
    }
    if (!(port_->initGranted() & bus.channel.mask)) {
        queue(client, socketcand::error("no init access on " + bus.name + ": another application holds it"));
        return;
    }
    NcdStatus status = ncdSetChannelOutput(port_->handle(), bus.channel.mask, listenOnly ? 0 : 1);
    VcanChannelStatus now{};
    now.size = sizeof now;
    if (status == VSUCCESS)
        status = ncdGetChannelStatus(bus.channel.index, &now);
    if (status == VSUCCESS) {
        VcanChipParams p = now.chipParams;
        p.sam = threeSamples ? 3 : 1;
        status = ncdSetChannelParams(port_->handle(), bus.channel.mask, &p);
    }
    queue(client, status == VSUCCESS ? socketcand::ok()
                                     : socketcand::error("the control mode is refused: " + statusText(status)));
}

void Server::setStatistics(Client &client, const socketcand::Message &m)
{
    client.statPeriodUs = m.values[0] * 1000;
    client.statDueUs = nowUs() + client.statPeriodUs;
    updateTimers(client);
}

void Server::reportStatistics(Client &client, uint64_t now)
{
    if (client.statPeriodUs && now >= client.statDueUs && client.bus) {
        const Bus &b = *client.bus;
        // What this client lost so far, this message included when it finds
        // no room either.
        if (hasRoom(client))
            notify(client, socketcand::stat(b.rxBytes, b.rxPackets, b.txBytes, b.txPackets,
                                            client.framesDropped + client.repliesDropped));
        else
            drop(client, false);
        client.statDueUs = now + client.statPeriodUs;
    }
}

} // namespace candrv
