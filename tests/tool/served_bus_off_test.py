"""A bus-off seen two ways: over candrv serve, a raw socketcand client gets
error messages that name the same classes and carry the same data as the log
of the same bench (the log's identifier word without SocketCAN's error flag,
which the message's name carries), before the bus-off and at it; and python-can (Debian's
python3-can, run with /usr/bin/python3) reads every error frame of that log,
the bus-off's among them, as an error frame. Its socketcand interface takes
frame messages only, so it has no error frame to read there. On 127.0.0.1,
every wait bounded. Usage: served_bus_off_test.py CANDRV"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

import can

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
from serve_client import Client, Server  # noqa: E402

CANDRV = sys.argv[1] if len(sys.argv) > 1 else "candrv"
# Channel 1 goes bus-off 3 s after the bench starts: time for the client to
# open its bus first.
BENCH = ("driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=2\n"
         "node bus=0 frame=error every=250ms\nbusoff MVKA0b at=3s\n")
# The bus errors, and the bus-off with its class and the counters.
BUS_ERROR, BUS_OFF_STATE = (0x080, "0000000000000000"), (0x2C0, "000000000000FF00")


def distinct(words):
    """The words in order, each run of one word once."""
    return [w for i, w in enumerate(words) if i == 0 or w != words[i - 1]]


class ServedBusOff(unittest.TestCase):
    def test_the_log_and_the_server_agree(self):
        with tempfile.TemporaryDirectory() as work:
            bench = os.path.join(work, "busoff.bench")
            with open(bench, "w") as f:
                f.write(BENCH)
            log = os.path.join(work, "busoff.log")
            with open(log, "w") as out:
                subprocess.run([CANDRV, "--bench", bench, "dump", "--virtual", "-L", "-T", "3", "-c", "can1"],
                               stdout=out, stderr=subprocess.DEVNULL, check=True, timeout=60)
            with open(log) as f:
                logged = re.findall(r"^\([0-9.]+\) can1 2([0-9A-F]{7})#([0-9A-F]*)$", f.read(), re.M)
            self.assertEqual(distinct([(int(w, 16), data) for w, data in logged]), [BUS_ERROR, BUS_OFF_STATE])
            messages = can.CanutilsLogReader(log)
            self.assertEqual([m.is_error_frame for m in messages], [True] * len(logged))

        server = Server(bench=BENCH)
        try:
            client = Client(server.port).open("can1")
            served = []
            deadline = time.monotonic() + 10
            while BUS_OFF_STATE not in served and time.monotonic() < deadline:
                message = client.next(deadline - time.monotonic())
                if message is None:
                    break
                m = re.fullmatch(r"< error ([0-9A-F]{8}) \d+\.\d{6} ([0-9A-F]*) >", message)
                self.assertTrue(m, message)
                served.append((int(m.group(1), 16), m.group(2)))
            client.close()
        finally:
            server.stop()
        self.assertEqual(distinct(served), [BUS_ERROR, BUS_OFF_STATE])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
