"""The listener of the shared-bus benchmark: python-can's socketcand client
(Debian's python3-can, run with /usr/bin/python3) on a server's bus, where
two hosts each send FRAMES numbered frames (bytes 0-3, low byte first) with
identifiers of their own. It counts what it sees of each, and with --credits
tells the hosts how far it has got, so that they do not outrun it: every
CREDIT_EVERY frames a frame 7FF with the count in bytes 0-3.

It prints "ready" once on the bus, then, when it has every frame or nothing
came for five seconds,
  result seen S lost L duplicated D reordered O

usage: python_can_listener.py PORT FRAMES ID ID [--credits]   (IDs hex)"""
import sys
import time

import can

CREDIT_ID = 0x7FF
CREDIT_EVERY = 256
STALL_SECONDS = 5.0


class WholeMessages:
    """The client's socket, handing it whole messages only. python-can 4.1
    loses the message that one of its reads cuts in two (it drops a
    character too many from what it keeps), so at load it misses a frame in
    some twenty-five; this keeps the cut part for the next read."""

    def __init__(self, sock):
        self.sock = sock
        self.kept = b""

    def recv(self, size):
        text = self.kept + self.sock.recv(size)
        cut = text.rfind(b">") + 1
        self.kept = text[cut:]
        return text[:cut]

    def __getattr__(self, name):
        return getattr(self.sock, name)


def main():
    port, frames = int(sys.argv[1]), int(sys.argv[2])
    ids = [int(sys.argv[3], 16), int(sys.argv[4], 16)]
    credits = "--credits" in sys.argv[5:]
    bus = can.Bus(interface="socketcand", host="127.0.0.1", port=port, channel="can0")
    bus._SocketCanDaemonBus__socket = WholeMessages(bus._SocketCanDaemonBus__socket)
    print("ready", flush=True)
    seen = {i: bytearray(frames) for i in ids}
    highest = {i: -1 for i in ids}
    distinct = duplicated = reordered = 0
    last = time.monotonic()
    try:
        while distinct < 2 * frames and time.monotonic() - last < STALL_SECONDS:
            m = bus.recv(0.5)
            if m is None or m.arbitration_id not in seen or len(m.data) != 8:
                continue
            last = time.monotonic()
            n = int.from_bytes(m.data[:4], "little")
            got = seen[m.arbitration_id]
            if n >= frames or got[n]:
                duplicated += 1
                continue
            got[n] = 1
            distinct += 1
            if n < highest[m.arbitration_id]:
                reordered += 1
            highest[m.arbitration_id] = max(n, highest[m.arbitration_id])
            if credits and distinct % CREDIT_EVERY == 0:
                bus.send(can.Message(arbitration_id=CREDIT_ID, data=distinct.to_bytes(4, "little"),
                                     is_extended_id=False))
    finally:
        bus.shutdown()
    print("result seen %d lost %d duplicated %d reordered %d" % (distinct, 2 * frames - distinct, duplicated,
                                                                  reordered), flush=True)


if __name__ == "__main__":
    main()
