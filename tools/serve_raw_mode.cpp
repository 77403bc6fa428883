// A client before it opens a bus, and the frames of raw mode: the
// commands of each mode sorted out, frames sent, and the port's frames
// given to the clients that take them.
#include "serve_state.h"

#include <algorithm>

#include "text/frame_text.h"

namespace candrv {

namespace {

// Frames awaiting their echo; beyond it the oldest is forgotten, so that a
// channel that echoes nothing cannot grow the list.
constexpr size_t IN_FLIGHT_LIMIT = 4096;

// A remote frame's dlc stands for no bytes carried, so neither it nor an error frame adds to the
// byte counts.
bool isDataFrame(const VcanMessage &m) { return !(m.flags & (VCAN_ERROR_FRAME | VCAN_REMOTE_FRAME)); }

} // namespace

void Server::handle(Client &client, const std::string &body)
{
    socketcand::Message m;
    const std::string why = socketcand::parse(body, &m);
    if (!why.empty()) {
        queue(client, socketcand::error(why));
        return;
    }
    using socketcand::Command;
    if (m.command == Command::Echo) {
        queue(client, socketcand::echo());
        return;
    }
    // The mode decides, not client.bus: a settings command gives the client a bus while its mode
    // is still NoBus.
    if (client.mode == Client::Mode::NoBus)
        handleNoBus(client, m);
    else
        handleOpenBus(client, m);
}

// The settings commands take the bus just as open does, since they need the port, but they leave
// the mode at NoBus. The client can therefore send several of them before open, and the time limit
// for opening still runs.
void Server::handleNoBus(Client &client, const socketcand::Message &m)
{
    using socketcand::Command;
    if (m.command != Command::Open && m.command != Command::BitTiming && m.command != Command::ControlMode) {
        queue(client, socketcand::error("open a bus first"));
        return;
    }
    Bus *bus = busNamed(m.bus);
    if (!bus) {
        std::string names;
        for (const auto &b : buses_)
            names += " " + b->name;
        queue(client, socketcand::error("no bus " + m.bus + " (there are" + (names.empty() ? " none" : names) + ")"));
        // The error is queued first because closeClient makes one last attempt to send what waits.
        if (m.command == Command::Open)
            closeClient(client, "asked for a bus that is not there");
        return;
    }
    if (m.command != Command::Open && config_.readOnly) {
        queue(client, socketcand::error("read-only: the bus settings stay as they are"));
        return;
    }
    // Naming the same bus again keeps it. Naming another gives up the first: bit timing for can0,
    // then open can1, deactivates can0 if no one else is on it.
    if (client.bus != bus) {
        leaveBus(client);
        // takeBus has queued the reason already, so no second error is sent here. After a failed
        // settings command the client stays connected and may try again.
        if (!takeBus(client, *bus)) {
            if (m.command == Command::Open)
                closeClient(client, "could not open its bus");
            return;
        }
    }
    if (m.command == Command::BitTiming) {
        setBitTiming(client, *bus, m);
    } else if (m.command == Command::ControlMode) {
        setControlMode(client, *bus, m);
    } else {
        // An opened bus starts in BCM mode, where frames come only once the client subscribes or
        // switches to raw mode.
        client.mode = Client::Mode::Bcm;
        updateReceiving(client);
        queue(client, socketcand::ok());
    }
}

void Server::handleOpenBus(Client &client, const socketcand::Message &m)
{
    using socketcand::Command;
    // Delete, subscribe and filter are not in this list: they pass in read-only mode.
    const bool readOnlyRefuses = m.command == Command::Send || m.command == Command::SendRtr ||
                                 m.command == Command::Add || m.command == Command::Update;
    if (readOnlyRefuses && config_.readOnly) {
        queue(client, socketcand::error("read-only: nothing goes onto the bus"));
        return;
    }
    const bool bcmOnly = m.command == Command::Add || m.command == Command::Update || m.command == Command::Delete ||
                         m.command == Command::Subscribe || m.command == Command::Unsubscribe ||
                         m.command == Command::Filter;
    if (bcmOnly && client.mode != Client::Mode::Bcm) {
        queue(client, socketcand::error("that is a command of the BCM mode: bcmmode first"));
        return;
    }
    switch (m.command) {
    case Command::RawMode:
    case Command::BcmMode:
    case Command::ControlModeSwitch:
        client.mode = m.command == Command::RawMode   ? Client::Mode::Raw
                      : m.command == Command::BcmMode ? Client::Mode::Bcm
                                                      : Client::Mode::Control;
        // Must follow the change of mode, which it reads to put the client on the bus's receivers
        // or take it off.
        updateReceiving(client);
        queue(client, socketcand::ok());
        return;
    case Command::Send:
    case Command::SendRtr: {
        // Leaves the switch for the error at the end of the method.
        if (client.mode == Client::Mode::Control)
            break;
        // A full transmit queue is no error to the client: the frame is held, reading from the
        // client stops, and retryHeldSends tries again after a look at the port. A frame that is
        // accepted gets no reply.
        const NcdStatus status = transmit(client, m.frame);
        if (status == VERR_QUEUE_IS_FULL)
            holdSend(client, m.frame);
        else if (status != VSUCCESS)
            queue(client, notSent(status));
        return;
    }
    case Command::Add:
    case Command::Update:
    case Command::Delete:
    case Command::Subscribe:
    case Command::Filter:
    case Command::Unsubscribe: handleBcm(client, m); return;
    case Command::Statistics:
        if (client.mode != Client::Mode::Control)
            break;
        setStatistics(client, m);
        return;
    case Command::IsoTpMode: queue(client, socketcand::error("ISO-TP is not offered")); return;
    case Command::Open:
    case Command::BitTiming:
    case Command::ControlMode:
        queue(client, socketcand::error("the bus is open already: settings and open come before"));
        return;
    default: break;
    }
    queue(client, socketcand::error("not a command of this mode"));
}

// Sends one frame under a fresh tid and notes who sent it, so that deliver can match the echo to
// its sender. The client must have a bus.
NcdStatus Server::transmit(Client &client, const VcanMessage &frame)
{
    Bus &bus = *client.bus;
    VcanEvent event{};
    event.tag = VCAN_TX_MSG;
    event.tid = ++bus.nextTid;
    event.payload.msg = frame;
    const NcdStatus status = ncdTransmit(port_->handle(), bus.channel.mask, &event);
    if (status != VSUCCESS)
        return status;
    // Noted only once the driver has accepted the frame, as a refused one has no echo to wait for.
    // The client's id is kept, not a pointer, because the client may be erased before the echo
    // comes.
    bus.inFlight.emplace_back(event.tid, client.id);
    if (bus.inFlight.size() > IN_FLIGHT_LIMIT)
        bus.inFlight.pop_front();
    return VSUCCESS;
}

// Takes one event of the port to the bus's receivers: sorts out what is no frame to show, finds
// the sender of an echo, counts, then hands the same cleaned frame to each receiver.
void Server::deliver(Bus &bus, const VcanEvent &event, uint64_t ticksNow)
{
    // An error frame, or a chip state, goes out as SocketCAN's error frame
    // with the classes that the logs give it.
    VcanEvent shown = event;
    // take comes first in the condition so that it sees every event; a received message goes on
    // whatever it answers, anything else only if it was taken.
    if (!errorFrames_.take(event, &shown) && event.tag != VCAN_RX_MSG)
        return;
    const VcanMessage &frame = shown.payload.msg;
    // A transmit request is neither counted nor delivered; the echo marked VCAN_TX is what counts
    // as sent.
    if (frame.flags & VCAN_TXRQ)
        return;
    int sender = 0; // none: the frame came over the bus
    if (frame.flags & VCAN_TX) {
        // Our own frame back: every client of the bus but its sender gets
        // it, as SocketCAN's local loopback does.
        while (!bus.inFlight.empty() && bus.inFlight.front().first != event.tid)
            bus.inFlight.pop_front();
        // Entries older than the echo are given up: with 5, 6 and 7 in flight, the echo of 6 drops
        // 5, takes 6 and leaves 7. If the tid is not found the list is empty by now, sender stays
        // 0 and no receiver is singled out as the sender.
        if (!bus.inFlight.empty()) {
            sender = bus.inFlight.front().second;
            bus.inFlight.pop_front();
        }
        bus.txPackets++;
        bus.txBytes += isDataFrame(frame) ? frame.dlc : 0;
    } else {
        bus.rxPackets++;
        bus.rxBytes += isDataFrame(frame) ? frame.dlc : 0;
    }
    // The flags are cut down on a copy, after VCAN_TX has been read, so that an echo looks to the
    // clients like any other frame.
    VcanMessage clean = frame;
    clean.flags &= VCAN_ERROR_FRAME | VCAN_REMOTE_FRAME;
    clean.dlc = frametext::dataLength(clean.dlc);
    const uint64_t epochUs = clock_->epochUs(event, ticksNow);
    frameText_.clear(); // printed once, for every client that takes it
    for (Client *c : bus.receivers)
        if (c->id != sender)
            deliverFrame(*c, clean, epochUs, frameText_);
}

// Raw mode gets every frame, error and remote frames included; BCM mode gets data frames only, by
// its subscriptions.
void Server::deliverFrame(Client &client, const VcanMessage &frame, uint64_t epochUs, std::string &text)
{
    if (client.mode == Client::Mode::Raw)
        queueFrame(client, frameText(frame, epochUs, text));
    else if (client.mode == Client::Mode::Bcm && isDataFrame(frame))
        deliverSubscribed(client, frame, epochUs, text);
}

// Empty text means not printed yet, so the first client to need it pays for the formatting and the
// others reuse it. That holds only while the caller clears the text before each new frame, as
// deliver does.
const std::string &Server::frameText(const VcanMessage &frame, uint64_t epochUs, std::string &text)
{
    if (text.empty())
        socketcand::appendFrame(&text, frame, socketcand::Time::fromUs(epochUs));
    return text;
}

} // namespace candrv
