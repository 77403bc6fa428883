"""Buses shared between processes: candrv serve, library hosts whose bench
joins its buses (MIRVAK_PELLOX_BENCH=socketcand://..., or a bench file's
bus line) and python-can's socketcand client (Debian's python3-can; run with
/usr/bin/python3), all on 127.0.0.1. The server killed and started again on
its port, a host killed with SIGKILL. Every wait is bounded.
Usage: shared_bus_test.py CANDRV"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import can

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
from serve_client import COMMAND, IDEAL_DEFAULT_BENCH, WAIT, Server, written  # noqa: E402

CANDRV = COMMAND
# The unmodified host: its path, or "wine sending_host.exe".
SENDING_HOST = os.environ.get("SENDING_HOST", "sending_host").split()


class Host:
    """A candrv command on the bench a server gives."""

    def __init__(self, server_port, *args, bench=None, command=None):
        env = dict(os.environ)
        env["MIRVAK_PELLOX_BENCH"] = bench or "socketcand://127.0.0.1:%d" % server_port
        self.out = tempfile.TemporaryFile("w+")
        self.err = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen((command or CANDRV) + list(args), stdout=self.out, stderr=self.err,
                                        stdin=subprocess.DEVNULL, env=env, text=True)

    def stdout(self):
        return written(self.out)

    def stderr(self):
        return written(self.err)

    def wait_for(self, pattern, which="stdout", seconds=WAIT * 3):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            text = self.stdout() if which == "stdout" else self.stderr()
            if re.search(pattern, text):
                return text
            time.sleep(0.02)
        raise AssertionError("no %r in the host's %s: %s / %s" % (pattern, which, self.stdout(), self.stderr()))

    def finish(self, seconds=WAIT * 5):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("the host did not stop: " + self.stderr())

    def stop(self, sig=signal.SIGINT):
        if self.process.poll() is None:
            self.process.send_signal(sig)
        return self.finish()


def python_can(server, channel="can0"):
    return can.Bus(interface="socketcand", host="127.0.0.1", port=server.port, channel=channel)


def dumped(text):
    """The (id, data) of candump screen lines on can0."""
    return [(int(m.group(1), 16), bytes.fromhex(m.group(2).replace(" ", "")))
            for m in re.finditer(r"can0\s+([0-9A-F]+)\s+\[\d\]\s*((?:[0-9A-F]{2} ?)*)", text)]


# What python-can sends until a dump shows it is on the bus.
SYNC = (0x7FF, b"")


def after_sync(frames):
    return [f for f in frames if f != SYNC]


def gen_frames(n):
    # candrv gen -I i -L 8 -D i: identifier i, data the counter, low byte first.
    return [(i & 0x7FF, i.to_bytes(8, "little")) for i in range(n)]


def greeted_sender(listener):
    """The connection of the host's bus that sends, greeted into raw mode.
    The bench is loaded twice (as the library loads, then by candrv), so the
    connections that close after their greeting are passed over; what the
    live one sends stays unread."""
    listener.settimeout(WAIT * 5)
    while True:
        peer, _ = listener.accept()
        peer.settimeout(WAIT * 5)
        for answer, request in ((b"< hi >", b"< open can0 >"), (b"< ok >", b"< rawmode >"), (b"< ok >", None)):
            peer.sendall(answer)
            if request is not None and peer.recv(64) != request:
                raise AssertionError("not a greeting")
        if peer.recv(1, socket.MSG_PEEK):
            return peer
        peer.close()


class RawClient(threading.Thread):
    """A client of our own on a server's can0, in raw mode (the frames of
    the bus, their data a counter, low byte first) or in control mode (the
    bus's statistics, every 100 ms), reading on a thread of its own."""

    def __init__(self, port, mode=b"rawmode"):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT * 5)
        self.text = b""
        for answer, request in ((b"< hi >", b"< open can0 >"), (b"< ok >", b"< " + mode + b" >"), (b"< ok >", None)):
            while answer not in self.text:
                self.text += self.sock.recv(4096)
            self.text = self.text[self.text.index(answer) + len(answer):]
            if request:
                self.sock.sendall(request)
        if mode == b"controlmode":
            self.sock.sendall(b"< statistics 100 >")
        self.counters, self.stats = [], []
        self.start()

    def run(self):
        while True:
            try:
                more = self.sock.recv(65536)
            except OSError:
                return
            if not more:
                return
            self.text += more
            end = self.text.rfind(b">") + 1
            whole, self.text = self.text[:end], self.text[end:]
            self.counters += [int.from_bytes(bytes.fromhex(d.decode()), "little")
                              for d in re.findall(rb"< frame [0-9A-F]+ [0-9.]+ ([0-9A-F]*) >", whole)]
            self.stats += [tuple(map(int, m)) for m in re.findall(rb"< stat (\d+) (\d+) (\d+) (\d+)", whole)]

    def wait_for(self, what, seconds=WAIT * 10):
        deadline = time.monotonic() + seconds
        while not what() and time.monotonic() < deadline:
            time.sleep(0.01)
        return what()

    def close(self):
        self.sock.close()


class SharedBus(unittest.TestCase):
    def setUp(self):
        self.server = Server(bench=IDEAL_DEFAULT_BENCH)
        self.hosts = []

    def tearDown(self):
        for h in self.hosts:
            if h.process.poll() is None:
                h.process.kill()
                h.process.wait()
        self.server.stop(signal.SIGINT)

    def host(self, *args, **kw):
        h = Host(self.server.port, *args, **kw)
        self.hosts.append(h)
        return h

    def joined_dump(self):
        """candrv dump on can0, once it is on the bus: python-can's frames
        7FF reach it."""
        dump = self.host("dump", "--candump", "-c", "can0", "-T", "60")
        sync = python_can(self.server)
        try:
            deadline = time.monotonic() + WAIT * 10
            while SYNC not in dumped(dump.stdout()):
                self.assertLess(time.monotonic(), deadline, "the dump never got on the bus: " + dump.stderr())
                sync.send(can.Message(arbitration_id=SYNC[0], data=SYNC[1], is_extended_id=False))
                time.sleep(0.2)
        finally:
            sync.shutdown()
        return dump

    def dumped_then_stopped(self, dump, count):
        """The first count frames the dump printed after its sync frames."""
        deadline = time.monotonic() + WAIT * 5
        while len(after_sync(dumped(dump.stdout()))) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(dump.stop(), 0, dump.stderr())
        return after_sync(dumped(dump.stdout()))

    def received(self, listener, count):
        """What python-can gets until count frames (or a pause), sync frames left out."""
        seen = []
        deadline = time.monotonic() + WAIT * 5
        while len(seen) < count and time.monotonic() < deadline:
            m = listener.recv(0.2)
            if m is not None and (m.arbitration_id, bytes(m.data)) != SYNC:
                seen.append((m.arbitration_id, bytes(m.data)))
        return seen

    def test_frames_both_ways_between_two_hosts_and_python_can(self):
        listener = python_can(self.server)
        try:
            dump = self.joined_dump()
            gen = self.host("gen", "-c", "can0", "-g", "1", "-I", "i", "-L", "8", "-D", "i", "-n", "40")
            self.assertEqual(gen.finish(), 0, gen.stderr())
            seen = self.received(listener, 40)
            # On can0 each once and in order. python-can 4.1 loses a message
            # that one read cuts: it may miss a few, never more.
            frames = gen_frames(40)
            self.assertEqual(seen, [f for f in frames if f in seen])
            self.assertGreaterEqual(len(seen), 36, seen)
            listener.send(can.Message(arbitration_id=0x5A5, data=b"\x01\x02", is_extended_id=False))
            self.assertEqual(self.dumped_then_stopped(dump, 41), gen_frames(40) + [(0x5A5, b"\x01\x02")])
            self.assertIsNone(listener.recv(0.3), "no frame comes back to its sender")
        finally:
            listener.shutdown()

    def test_unmodified_host_sends_and_python_can_answers(self):
        listener = python_can(self.server)
        try:
            dump = self.joined_dump()
            sender = self.host("30", "7A", command=SENDING_HOST)
            seen = []
            while not seen or seen[-1][1][0] != 29:
                more = self.received(listener, 1)
                if not more:
                    break
                seen += more
            listener.send(can.Message(arbitration_id=0x7A, data=b"\x42", is_extended_id=False))
            self.assertEqual(sender.finish(), 0, sender.stdout() + sender.stderr())
            self.assertIn("sent 30 frames\nanswer 07A [1] 42", sender.stdout().replace("\r", ""))
            frames = [(0x100, n.to_bytes(8, "little")) for n in range(30)]
            self.assertEqual(seen, [f for f in frames if f in seen])
            self.assertGreaterEqual(len(seen), 26, seen)
            self.assertEqual(self.dumped_then_stopped(dump, 31), frames + [(0x7A, b"\x42")])
        finally:
            listener.shutdown()

    def test_server_gone_and_back(self):
        port = self.server.port
        dump = self.joined_dump()
        self.server.process.kill()
        self.server.stop()
        dump.wait_for(r"bus 0: not joined to the server's bus 127\.0\.0\.1:%d/can0 \(the server closed" % port, "stderr")
        self.server = Server("--listen", "127.0.0.1:%d" % port)
        err = dump.wait_for(r"bus 0: joined to the server's bus 127\.0\.0\.1:%d/can0 again" % port, "stderr")
        self.assertEqual(err.count("bus 0: not joined"), 1, "said once: " + err)
        listener = python_can(self.server)
        try:
            listener.send(can.Message(arbitration_id=0x321, data=b"\xAA", is_extended_id=False))
            dump.wait_for(r"can0\s+321\s+\[1\]\s+AA")
        finally:
            listener.shutdown()
        self.assertEqual(dump.stop(), 0, dump.stderr())

    def test_an_outage_is_counted_frame_for_frame(self):
        """The unmodified host sends numbered frames while the server is
        killed and started again 2.5 s later: what it counts as dropped is
        what never reached either server. A listener on the first server's
        bus from the start sees what reached that one; the second's own
        statistics count what reached it, also before anyone listened. Only
        the frames on their way at the kill may differ: those of the last
        round trip may have reached the first server unconfirmed (counted,
        not missing), and one that server took may have died with it before
        it passed it on (missing, not counted)."""
        count = 9000  # several seconds of one a millisecond, beyond the outage
        port = self.server.port
        first = RawClient(port)
        try:
            sender = self.host(str(count), command=SENDING_HOST)
            self.assertTrue(first.wait_for(lambda: len(first.counters) >= 300), sender.stderr())
            self.server.process.kill()
            self.server.stop()
            time.sleep(2.5)
            self.server = Server("--listen", "127.0.0.1:%d" % port)
            second = RawClient(port, b"controlmode")
            # With no server there is no other node on the bus, so the host's
            # frames wait out the outage: all of its frames still lie ahead.
            self.assertEqual(sender.finish(count / 1000 + WAIT * 10), 0, sender.stdout() + sender.stderr())
            err = sender.stderr()
            # The total is said only for a bus that dropped frames: the host's
            # frames wait out the outage, so only those in flight at the kill
            # can be dropped.
            counted = re.findall(r"bus 0: (\d+) frames for the server's bus 127\.0\.0\.1:%d/can0 dropped in all" % port, err)
            self.assertLessEqual(len(counted), 1, err)
            counted = counted or ["0"]
            if "bus 0: not joined" in err:
                self.assertIn("joined to the server's bus 127.0.0.1:%d/can0 again" % port, err)
            # A report after the last frame: the bus's frames stay as they are.
            self.assertTrue(second.wait_for(lambda: len(second.stats) >= 2 and second.stats[-1] == second.stats[-2]))
            reached_second = second.stats[-1][3]
            second.close()
        finally:
            first.close()
        self.assertEqual(first.counters, list(range(len(first.counters))), "the first server's frames in order")
        # Under Wine on a loaded machine the host may see the kill only when a
        # send fails, after its last frame: then none reach the second server,
        # and every one after the kill must be counted all the same.
        missing = count - len(first.counters) - reached_second
        why = "%d counted, %d missing: %s" % (int(counted[0]), missing, err)
        # None lost without a word, but for the few the server died with; and
        # counted but there, no more than the frames of the last round trips
        # (a frame a millisecond, and a round trip of some ms under Wine).
        self.assertLessEqual(missing - int(counted[0]), 3, why)
        self.assertLessEqual(int(counted[0]) - missing, 25, why)

    def test_server_absent_at_load(self):
        port = self.server.port
        self.server.stop()
        gen = self.host("gen", "-g", "1", "-n", "20")
        # Alone on its bus, nobody acknowledges its frames: they wait, and go as it closes.
        self.assertEqual(gen.finish(), 1, gen.stderr())
        self.assertIn("candrv gen: 20 frames never went out", gen.stderr())
        self.assertEqual(gen.stderr().count("not joined to the server's bus 127.0.0.1:%d/can0 (connect" % port), 1,
                         gen.stderr())
        self.assertEqual(gen.stderr().count("this process has one channel, can0, joined to the server's can0, for as "
                                            "long as it runs; start the server first"), 1, gen.stderr())
        self.server = Server(bench=IDEAL_DEFAULT_BENCH)

    def test_a_killed_host_leaves_the_others_going(self):
        listener = python_can(self.server)
        try:
            victim = self.host("gen", "-c", "can0", "-g", "1", "-I", "i", "-L", "8", "-D", "i")
            got = listener.recv(WAIT * 3)
            self.assertIsNotNone(got)
            victim.process.send_signal(signal.SIGKILL)
            victim.process.wait()
            self.assertTrue(self.server.wait_for_log("left (can0"), self.server.stderr())
            while listener.recv(0.3) is not None:
                pass  # what was on the way
            dump = self.joined_dump()
            gen = self.host("gen", "-c", "can0", "-g", "1", "-I", "i", "-L", "8", "-D", "i", "-n", "3")
            self.assertEqual(gen.finish(), 0, gen.stderr())
            self.assertEqual(self.dumped_then_stopped(dump, 3), gen_frames(3))
            self.assertEqual(self.received(listener, 3), gen_frames(3))
        finally:
            listener.shutdown()

    def test_a_server_that_reads_slowly_holds_the_sender_back(self):
        """A server of the test's own greets, then reads nothing for a while:
        the frames wait in the sender's transmit queue, and every one arrives
        in order once it reads."""
        count = 20000  # some 800 KB of messages, several times what may wait
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        with tempfile.NamedTemporaryFile("w", suffix=".bench", delete=False) as f:
            f.write("driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=1\n"
                    "bus 0 server=127.0.0.1:%d/can0\n" % listener.getsockname()[1])
        try:
            gen = self.host("gen", "-g", "0", "-I", "i", "-L", "8", "-D", "i", "-n", str(count), bench=f.name)
            peer = greeted_sender(listener)
            time.sleep(WAIT)
            self.assertIsNone(gen.process.poll(), "the sender waits for the server: " + gen.stderr())
            text = b""
            deadline = time.monotonic() + WAIT * 10
            # Whole messages, less the echoes that ask the server to confirm.
            while text.count(b">") - text.count(b"< echo >") < count and time.monotonic() < deadline:
                more = peer.recv(65536)
                if not more:
                    break
                text += more
            t_loop=time.monotonic()-deadline+WAIT*10
            self.assertEqual(gen.finish(), 0, gen.stderr())
            import sys; print("loop took", t_loop, "got", text.count(b">")-text.count(b"< echo >"), "stderr", gen.stderr(), "tail", text[-300:], file=sys.stderr)
            sent = re.findall(rb"< send ([0-9A-F]+) 8 ((?:[0-9A-F]{2} ?){8}) >", text)
            self.assertEqual(len(sent), count)
            self.assertEqual([(int(i, 16), bytes.fromhex(d.decode())) for i, d in sent], gen_frames(count))
            peer.close()
        finally:
            listener.close()
            os.unlink(f.name)

    def test_joined_bench_file_runs_in_real_time_only(self):
        with tempfile.NamedTemporaryFile("w", suffix=".bench", delete=False) as f:
            f.write("driver MVKA\ncard MVKA 0 hwtype=59 hwindex=0 channels=1\n"
                    "bus 0 server=127.0.0.1:%d/can1\n" % self.server.port)
        try:
            gen = self.host("gen", "--virtual", "-n", "3", bench=f.name)
            self.assertNotEqual(gen.finish(), 0)
            self.assertIn("joined to a server, which runs in real time only", gen.stderr())
            dump = self.host("dump", "--candump", "-n", "1", "-T", "20", bench=f.name)
            time.sleep(WAIT)
            listener = python_can(self.server, "can1")
            try:
                listener.send(can.Message(arbitration_id=0x77, data=b"", is_extended_id=False))
            finally:
                listener.shutdown()
            self.assertEqual(dump.finish(), 0, dump.stderr())
            self.assertIn("77   [0]", dump.stdout())
        finally:
            os.unlink(f.name)

    def test_bad_bus_lines_are_refused(self):
        cases = {
            "bus 0 quiet": "bus takes its NUMBER",
            "bus x server=127.0.0.1:1/can0": "the bus number must be a number",
            "bus 0 server=127.0.0.1/can0": "server takes HOST:PORT/BUS",
            "bus 0 server=example.org:29536/can0": "server takes HOST:PORT/BUS",
            "bus 0 server=127.0.0.1:0/can0": "a port from 1",
            "bus 0 server=127.0.0.1:70000/can0": "the server's port must be a number",
            "bus 0 server=127.0.0.1:1/can<0>": "a bus name",
            "bus 0 server=127.0.0.1:1/can0\nbus 0 server=127.0.0.1:1/can1": "bus 0 is joined twice",
        }
        for line, error in cases.items():
            with self.subTest(line=line), tempfile.NamedTemporaryFile("w", suffix=".bench", delete=False) as f:
                f.write("driver MVKA\n" + line + "\n")
            try:
                h = Host(self.server.port, "list", bench=f.name)
                h.finish()
                self.assertIn(error, h.stderr())
            finally:
                os.unlink(f.name)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
