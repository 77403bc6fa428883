"""candrv serve at its bounds: clients that never read, in each mode, against
a server under a memory limit; the connection cap; the limit on open files;
a connection that opens no bus in time. Usage: limits_test.py CANDRV"""
import re
import resource
import select
import socket
import sys
import threading
import os
import time
import unittest

from serve_client import WAIT, Client, Server

UNDER_SANITIZER = os.environ.get("SERVE_UNDER_SANITIZER") == "1"
MIB = 1 << 20
# The server's bounds, as the README states them: a client's queue holds at
# most 256 KiB of frames and the server's own messages, and 64 KiB more of
# replies; every queue may hold 16 KiB, and all of them together 64 MiB
# beyond that.
CLIENT_QUEUE = (256 + 64) * 1024
TOTAL_QUEUES = 64 * MIB
FLOOR = 16 * 1024
# What a client costs beside its queue (its records, its reader, its jobs),
# and the server itself: the program, its threads, the bench.
PER_CLIENT = 24 * 1024
SERVER = 48 * MIB

# Another node on bus 0 sends an 8-byte frame every 50 us.
BUSY_BENCH = """driver MVKA
card MVKA 0 hwtype=59 hwindex=0 channels=2
node bus=0 frame=123#0102030405060708 every=50us
"""


def status(pid, field):
    """A field of /proc/PID/status, in bytes."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError(field)


def main_thread_cpu_seconds(pid):
    with open(f"/proc/{pid}/task/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / 100


def allow_files(count):
    """Raises this process's limit on open files to hold `count`; False
    when the system does not let it."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count and (hard == resource.RLIM_INFINITY or hard >= count):
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= count


class DeafServer:
    """A socketcand server that greets a joined bus and then never reads: the
    bus's sends back up until its transmit queues are full, and every send
    on it fails."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.listener.settimeout(WAIT)
        self.port = self.listener.getsockname()[1]
        self.connections = []
        threading.Thread(target=self._greet, daemon=True).start()

    def _greet(self):
        try:
            c, _ = self.listener.accept()
            c.settimeout(WAIT)
            self.connections.append(c)
            c.sendall(b"< hi >")
            for _ in range(2):  # open, rawmode
                message = b""
                while not message.endswith(b">"):
                    message += c.recv(1)
                c.sendall(b"< ok >")
        except OSError:
            pass

    def bench(self):
        return f"""driver MVKA
card MVKA 0 hwtype=59 hwindex=0 channels=2
bus 0 server=127.0.0.1:{self.port}/can0
"""

    def close(self):
        for c in [self.listener, *self.connections]:
            c.close()


def flood(port, setup, count):
    """`count` connections that each send `setup` and never read."""
    out = []
    for _ in range(count):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.settimeout(WAIT)
        s.connect(("127.0.0.1", port))
        s.sendall(setup.encode("ascii"))
        out.append(s)
    return out


def answering(clients, seconds):
    """The clients with something to read within the time."""
    readable, _, _ = select.select([c.sock for c in clients], [], [], seconds)
    return [c for c in clients if c.sock in readable]


JOBS = "".join(f"< add 0 1000 {i:03X} 8 0 1 2 3 4 5 6 7 >" for i in range(256))


class NeverReading(unittest.TestCase):
    def test_clients_that_never_read_cost_bounded_memory_and_their_losses_are_counted(self):
        # mode, what each client sends, how many, the bench, what they lose
        cases = [
            ("raw", "< open can0 >< rawmode >", 600, "busy", "frames"),
            ("control", "< open can0 >< controlmode >< statistics 1 >", 1000, "busy", "replies"),
            ("bcm, cyclic jobs whose sends fail", "< open can0 >" + JOBS, 8, "deaf", "replies"),
        ]
        for mode, setup, count, bench, lost in cases:
            with self.subTest(mode):
                if not allow_files(count + 64):
                    self.skipTest(f"{count} connections need more open files than the system allows")
                deaf = DeafServer() if bench == "deaf" else None
                bound = SERVER + min(TOTAL_QUEUES + count * FLOOR, count * CLIENT_QUEUE) + count * PER_CLIENT
                # A sanitizer's shadow memory takes more than any bound.
                limited = not UNDER_SANITIZER
                server = Server(bench=deaf.bench() if deaf else BUSY_BENCH,
                                prefix=["prlimit", f"--as={bound}"] if limited else [])
                try:
                    clients = flood(server.port, setup, count)
                    # Every client has lost something: each queue is as full
                    # as it may be.
                    deadline = time.monotonic() + 60
                    while server.stderr().count("reads too slowly") < count and time.monotonic() < deadline:
                        self.assertIsNone(server.process.poll(), server.stderr()[-500:])
                        time.sleep(0.1)
                    self.assertEqual(server.stderr().count("reads too slowly"), count)
                    if count * 256 * 1024 > TOTAL_QUEUES:
                        self.assertIn("the clients' queues hold 64 MiB together", server.stderr())
                    if limited:
                        self.assertLess(status(server.process.pid, "VmHWM"), bound)
                    # It goes on serving.
                    fresh = Client(server.port)
                    self.assertEqual(fresh.ask("< echo >"), "< echo >")
                    fresh.close()
                    for c in clients:
                        c.close()
                    self.assertEqual(server.stop(), 0)
                    counts = re.findall(r"\(can0, (\d+) frames and (\d+) replies dropped\)", server.stderr())
                    self.assertEqual(len(counts), count)
                    column = 0 if lost == "frames" else 1
                    self.assertTrue(all(int(c[column]) > 0 for c in counts), counts[:5])
                finally:
                    server.stop()
                    if deaf:
                        deaf.close()


class Tables(unittest.TestCase):
    def test_cyclic_jobs_and_subscriptions_are_bounded_per_client_and_in_all(self):
        server = Server()
        try:
            # 128 clients with 2048 subscriptions each: every entry the
            # server holds.
            clients = [Client(server.port).open("can0", None) for _ in range(128)]
            for c in clients:
                c.send("".join(f"< subscribe 0 0 {i:03X} >" for i in range(2048)))
            for c in clients:
                self.assertEqual(c.ask("< echo >", 10), "< echo >")
            last = Client(server.port).open("can0", None)
            for client, sent, why in [
                (clients[0], "< subscribe 0 0 00000800 >", "a client has at most 2048 subscriptions"),
                (last, "< subscribe 0 0 123 >", "the server holds at most 262144 cyclic jobs and subscriptions"),
                (last, "< add 1 0 123 0 >", "the server holds at most 262144"),
            ]:
                self.assertIn(why, client.ask(sent), sent)
            # One it has already is changed, not added.
            self.assertEqual(clients[0].ask("< filter 0 0 123 1 FF >< echo >"), "< echo >")
            clients.pop().close()
            self.assertTrue(server.wait_for_log("left (can0"))
            last.send("".join(f"< add 1 0 {i:03X} 0 >" for i in range(256)))
            self.assertIn("a client has at most 256 cyclic jobs", last.ask("< add 1 0 7FF 0 >"))
            self.assertEqual(last.ask("< delete 0 >< add 1 0 7FF 0 >< echo >"), "< echo >")
            for c in [*clients, last]:
                c.close()
        finally:
            self.assertEqual(server.stop(), 0)


class Connections(unittest.TestCase):
    def test_one_more_than_the_cap_is_refused_with_an_error(self):
        server = Server("--max-clients", "3")
        try:
            clients = [Client(server.port) for _ in range(3)]
            extra = Client(server.port, greet=False)
            self.assertEqual(extra.next(), "< error the server serves at most 3 clients: try again later >")
            self.assertTrue(extra.closed())
            self.assertTrue(server.wait_for_log("refused: the server serves at most 3 clients"))
            clients.pop().close()
            self.assertTrue(server.wait_for_log("left (no bus"))
            clients.append(Client(server.port))  # greeted: there is room again
            for c in clients:
                c.close()
        finally:
            self.assertEqual(server.stop(), 0)
        self.assertIn("connections refused at the cap: 1", server.stderr())

    def test_at_the_limit_on_open_files_the_server_rests_until_a_client_leaves(self):
        server = Server(prefix=["prlimit", "--nofile=32:32"])
        try:
            self.assertIn("the limit on open files (32)", server.stderr())
            clients = [Client(server.port, greet=False) for _ in range(40)]
            self.assertTrue(server.wait_for_log("cannot take a connection (accept: Too many open files)"))
            greeted = []
            while more := answering([c for c in clients if c not in greeted], 0.3):
                greeted += [c for c in more if c.next() == "< hi >"]
            waiting = [c for c in clients if c not in greeted]
            self.assertTrue(greeted and waiting, len(greeted))
            # Resting, not spinning: a spinning loop takes a whole core.
            before = main_thread_cpu_seconds(server.process.pid)
            time.sleep(1.5)
            self.assertLess(main_thread_cpu_seconds(server.process.pid) - before, 0.5)
            greeted.pop().close()
            self.assertEqual([c.next() for c in answering(waiting, WAIT)][:1], ["< hi >"])
            self.assertTrue(server.wait_for_log("taking connections again"))
            for c in clients:
                c.close()
        finally:
            self.assertEqual(server.stop(), 0)

    def test_a_connection_that_opens_no_bus_in_time_is_closed(self):
        server = Server("--open-timeout", "1")
        try:
            idle, opened = Client(server.port), Client(server.port).open("can0")
            self.assertEqual(idle.next(3), "< error no bus opened within 1 s of connecting; closing >")
            self.assertTrue(idle.closed())
            self.assertTrue(server.wait_for_log("opened no bus in time (no bus"))
            self.assertEqual(opened.ask("< echo >"), "< echo >")
            opened.close()
        finally:
            self.assertEqual(server.stop(), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
