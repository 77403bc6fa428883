"""candrv serve with a client that nobody here wrote: python-can's socketcand
interface (Debian's python3-can; run with /usr/bin/python3). Frames both
ways, standard, extended and empty, two clients on one bus and one on
another channel of the bus, a burst in order, remote frames (which it does
not read), and the beacon.
Usage: python_can_test.py CANDRV (or SERVE_COMMAND="wine candrv.exe")"""
import logging
import signal
import socket
import sys
import threading
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

import can

from serve_client import IDEAL_DEFAULT_BENCH, WAIT, Client, Server, frame_fields

FRAMES = [can.Message(arbitration_id=0x123, data=[1, 2, 3], is_extended_id=False),
          can.Message(arbitration_id=0x12345678, data=[0xDE, 0xAD, 0xBE, 0xEF, 0, 1, 2, 3], is_extended_id=True),
          can.Message(arbitration_id=0x7FF, data=[], is_extended_id=False)]


class NoRemoteFrameWarnings(logging.Filter):
    """The README's filter: python-can reads no remote frame from socketcand,
    and says so twice for each; this keeps those two lines out of the log."""
    def filter(self, record):
        return "< rtr " not in record.getMessage()


def bus(server, channel):
    return can.Bus(interface="socketcand", host="127.0.0.1", port=server.port, channel=channel)


class PythonCan(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(bench=IDEAL_DEFAULT_BENCH)

    @classmethod
    def tearDownClass(cls):
        # Ctrl-C: under Wine the console's Ctrl-C event.
        status = cls.server.stop(signal.SIGINT)
        assert status == 0, status
        assert "can0 closed" in cls.server.stderr()

    def test_frames_from_python_can(self):
        sender, same, other = bus(self.server, "can0"), bus(self.server, "can0"), bus(self.server, "can1")
        try:
            for m in FRAMES:
                sender.send(m)
            start = time.time()
            for receiver in (same, other):
                for m in FRAMES:
                    got = receiver.recv(WAIT)
                    self.assertIsNotNone(got)
                    # python-can 4.1 marks every received frame extended:
                    # the id and the data are what it shows.
                    self.assertEqual((got.arbitration_id, bytes(got.data)), (m.arbitration_id, bytes(m.data)))
                    self.assertLess(abs(got.timestamp - start), 2.0)
            self.assertIsNone(sender.recv(0.3), "the sender gets no copy of its own frames")
        finally:
            for b in (sender, same, other):
                b.shutdown()

    def test_frames_to_python_can(self):
        receiver = bus(self.server, "can2")
        sender = Client(self.server.port).open("can0")
        try:
            sender.send("< send 0AB 2 01 02 >< send 00000001 0 >< send 1FFFFFFF 1 FF >")
            got = [receiver.recv(WAIT) for _ in range(3)]
            self.assertEqual([(m.arbitration_id, bytes(m.data)) for m in got],
                             [(0xAB, b"\x01\x02"), (0x1, b""), (0x1FFFFFFF, b"\xff")])
        finally:
            receiver.shutdown()
            sender.close()

    def test_remote_frames_are_left_out_and_the_frames_around_them_kept(self):
        receiver = bus(self.server, "can1")
        sender = Client(self.server.port).open("can0")
        logger = logging.getLogger("can.interfaces.socketcand.socketcand")
        try:
            for quiet in (False, True):
                filtered = NoRemoteFrameWarnings()
                if quiet:
                    logger.addFilter(filtered)
                with self.assertLogs(logger, logging.WARNING) as logged:
                    logger.warning("(one line, so that an empty log is no failure)")
                    sender.send("< send 0A0 1 01 >< sendrtr 0A1 2 >< send 0A2 1 02 >< sendrtr 1FFFFFFF 0 >"
                                "< send 0A3 1 03 >")
                    got = [receiver.recv(WAIT) for _ in range(3)]
                logger.removeFilter(filtered)
                self.assertEqual([(m.arbitration_id, bytes(m.data), m.is_remote_frame) for m in got],
                                 [(0xA0, b"\x01", False), (0xA2, b"\x02", False), (0xA3, b"\x03", False)])
                rtr = [line for line in logged.output if "< rtr " in line]
                self.assertEqual(len(rtr), 0 if quiet else 4, logged.output)
        finally:
            receiver.shutdown()
            sender.close()

    def test_a_burst_in_order(self):
        sender = bus(self.server, "can0")
        receiver = Client(self.server.port).open("can3")
        count = 3000
        # The receiver reads while the burst goes out: a client that does not
        # read loses what its queue cannot hold.
        burst = threading.Thread(target=lambda: [
            sender.send(can.Message(arbitration_id=i & 0x7FF, data=i.to_bytes(2, "big"), is_extended_id=False))
            for i in range(count)])
        try:
            burst.start()
            got = []
            deadline = time.monotonic() + 10 * WAIT
            while len(got) < count and time.monotonic() < deadline:
                m = receiver.next(WAIT)
                if m is None:
                    break
                got.append(int(frame_fields(m)[2], 16))
            self.assertEqual(got, list(range(count)))
        finally:
            burst.join()
            sender.shutdown()
            receiver.close()


class Beacon(unittest.TestCase):
    def test_the_beacon_names_the_server_and_its_buses(self):
        # Debian's python-can 4.1 has no detect_beacon; the beacon is read as
        # it reads one: the XML's URL and its Bus names.
        listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        listener.bind(("127.0.0.1", 0))
        listener.settimeout(3 * WAIT)
        server = Server("--beacon", "127.0.0.1:%d" % listener.getsockname()[1])
        try:
            root = ET.fromstring(listener.recv(4096).decode("ascii"))
            self.assertEqual(root.tag, "CANBeacon")
            self.assertEqual(root.get("type"), "SocketCAN")
            url = urllib.parse.urlparse(root.find("URL").text)
            self.assertEqual((url.scheme, url.hostname, url.port), ("can", "127.0.0.1", server.port))
            self.assertEqual([b.get("name") for b in root.findall("Bus")], ["can0", "can1", "can2", "can3"])
            # The bus it names works.
            b = can.Bus(interface="socketcand", host=url.hostname, port=url.port, channel=root.find("Bus").get("name"))
            b.shutdown()
        finally:
            server.stop()
            listener.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
