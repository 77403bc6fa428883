"""candrv dump on a bench bus joined to candrv serve, while python-can (Debian's
python3-can; run with /usr/bin/python3) sends a burst on another channel of
the server's bus: in every output form each frame of the burst is written
on both channels of the dump, or counted as lost on its last line of
standard error, and a dump that lost any ends with status 1. On 127.0.0.1,
every wait bounded. Usage: dump_burst_test.py CANDRV"""
import os
import re
import signal
import struct
import sys
import tempfile
import time
import unittest

import can

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shared_bus"))
from shared_bus_test import Host, python_can  # noqa: E402
from serve_client import IDEAL_DEFAULT_BENCH, WAIT, Server  # noqa: E402

BURST = 10000
BURST_ID, SYNC_ID = 0x100, 0x7FF
CHANNELS = 2
# candrv's last line of standard error.
LOST = re.compile(r"candrv dump: events lost to overruns: can0 (\d+), can1 (\d+)( \(.*\))?\n\Z")
LEFT = re.compile(r"left \(can0, (\d+) frames dropped\)")


def text_count(pattern):
    def count(dump, frame_id):
        return len(re.findall(pattern % frame_id, dump.stdout(), re.M))

    return count


def capture_count(path):
    """Frames of the identifier in a classic pcap file of SocketCAN frames."""

    def count(dump, frame_id):
        if not os.path.exists(path):
            return 0  # the dump has not made it yet
        with open(path, "rb") as f:
            data = f.read()
        records = [data[at:at + 32] for at in range(24, len(data) - 31, 32)]
        return sum(1 for r in records if struct.unpack(">I", r[16:20])[0] & 0x1FFFFFFF == frame_id)

    return count


class DumpBurst(unittest.TestCase):
    def setUp(self):
        self.server = Server(bench=IDEAL_DEFAULT_BENCH)
        self.bench = tempfile.NamedTemporaryFile("w", suffix=".bench", delete=False)
        # An ideal wire: the burst comes faster than a wire carries it.
        self.bench.write("driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=2\n"
                         "bus 0 server=127.0.0.1:%d/can0\nbus 0 ideal\n" % self.server.port)
        self.bench.close()
        self.capture = self.bench.name + ".pcap"
        self.sender = python_can(self.server, "can1")

    def tearDown(self):
        self.sender.shutdown()
        self.server.stop(signal.SIGINT)
        for path in (self.bench.name, self.capture):
            if os.path.exists(path):
                os.unlink(path)

    def send(self, frame_id, data=b""):
        self.sender.send(can.Message(arbitration_id=frame_id, data=data, is_extended_id=False))

    def burst_into(self, form, queue, count):
        """The dump's exit status, the burst's frames it wrote, the events it
        said it lost, what the server dropped for it, and its stderr."""
        closed = self.server.stderr().count("can0 closed")
        dump = Host(self.server.port, "dump", *form, *queue, "-T", "60", bench=self.bench.name)
        try:
            # On the bus once python-can's frames reach it; those in flight
            # arrive before the burst, which then is all that can be lost.
            deadline = time.monotonic() + WAIT * 10
            while count(dump, SYNC_ID) == 0:
                self.assertLess(time.monotonic(), deadline, "the dump never got on the bus: " + dump.stderr())
                self.send(SYNC_ID)
                time.sleep(0.1)
            time.sleep(0.3)
            for i in range(BURST):
                self.send(BURST_ID, i.to_bytes(2, "little"))
            # Until every frame is written, or the output has stood still.
            written, still = -1, time.monotonic()
            deadline = time.monotonic() + WAIT * 10
            while written < CHANNELS * BURST and time.monotonic() - still < 1 and time.monotonic() < deadline:
                now = count(dump, BURST_ID)
                if now != written:
                    written, still = now, time.monotonic()
                time.sleep(0.05)
            status = dump.stop()
        finally:
            if dump.process.poll() is None:
                dump.process.kill()
        written = count(dump, BURST_ID)
        lost = LOST.search(dump.stderr())
        self.assertIsNotNone(lost, dump.stderr())
        # The server's own count of what it dropped for the dump's joined
        # bus, logged as its connections leave.
        deadline = time.monotonic() + WAIT * 5
        while self.server.stderr().count("can0 closed") == closed and time.monotonic() < deadline:
            time.sleep(0.05)
        log = self.server.stderr()
        dropped = sum(int(n) for n in LEFT.findall(log[log.rfind("can0 open"):]))
        return status, written, int(lost.group(1)) + int(lost.group(2)), dropped, dump.stderr()

    def test_every_frame_written_or_counted_in_every_form(self):
        forms = (("-L",), text_count(r"^\(\d+\.\d+\) can[01] %03X#")), \
                (("--candump",), text_count(r"^  can[01]  %03X ")), \
                ((), text_count(r"^RX_MSG c=[01], t=\d+, id=%04X ")), \
                (("-w", self.capture), capture_count(self.capture))
        for form, count in forms:
            # The default queue holds the burst; one of 16 events cannot.
            for queue, holds in (((), True), (("--queue", "16"), False)):
                with self.subTest(form=form, queue=queue):
                    status, written, lost, dropped, stderr = self.burst_into(form, queue, count)
                    self.assertEqual(written + lost + CHANNELS * dropped, CHANNELS * BURST, stderr)
                    if holds:
                        self.assertEqual((status, lost), (0, 0), stderr)
                    else:
                        self.assertEqual(status, 1, stderr)
                        self.assertGreater(lost, 0, stderr)
                        self.assertIn("the receive queue of 16 events was full", stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
