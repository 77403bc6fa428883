"""candrv serve against a socketcand client of our own: the protocol's
exchanges, its errors, BCM jobs and subscriptions, statistics, many
clients, clients that vanish or read too slowly, and the stop signals.
Usage: protocol_test.py CANDRV"""
import re
import signal
import sys
import time
import unittest

from serve_client import IDEAL_DEFAULT_BENCH, WAIT, Client, Server, frame_fields

# Another node on bus 0 sends 123#01 every 10 ms: traffic for read-only.
NODE_BENCH = """driver MVKA
card MVKA 0 hwtype=59 hwindex=0 channels=2
node bus=0 frame=123#01 every=10ms
"""


class Exchanges(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(bench=IDEAL_DEFAULT_BENCH)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_ready_line_names_address_and_buses(self):
        self.assertRegex(self.server.ready, r"^candrv serve: listening on 127\.0\.0\.1:\d+, buses can0 can1 can2 can3$")

    def test_malformed_input_gets_an_error_and_the_connection_goes_on(self):
        client = Client(self.server.port)
        cases = [
            ("< bogus >", "'bogus' is not a command"),
            ("< send 123 1 01 >", "open a bus first"),
            ("< open can0 can1 >", "open: takes the form"),
            ("<>", "an empty message"),
            ("stray< echo >", "text outside a message: stray"),
        ]
        for sent, expected in cases:
            reply = client.ask(sent)
            self.assertTrue(reply.startswith("< error ") and expected in reply, (sent, reply))
        self.assertEqual(client.next(), "< echo >")  # the message after the stray text
        client.open("can0", "bcmmode")
        for sent, expected in [("< send 123 2 01 >", "the length is 2 but 1 bytes follow"),
                               ("< send 800000000 0 >", "not 1 to 8 hex digits"),
                               ("< statistics 100 >", "not a command of this mode"),
                               ("< add 0 0 123 0 >", "at least 1 ms"),
                               ("< update 321 0 >", "no cyclic job"),
                               ("< delete 321 >", "no cyclic job"),
                               ("< unsubscribe 321 >", "no subscription"),
                               ("< isotpmode >", "ISO-TP is not offered"),
                               ("< open can1 >", "the bus is open already"),
                               ("< can0 B 500000 0 0 0 0 0 0 0 >", "the bus is open already")]:
            reply = client.ask(sent)
            self.assertTrue(reply.startswith("< error ") and expected in reply, (sent, reply))
        self.assertEqual(client.ask("< echo >"), "< echo >")
        client.close()

    def test_an_over_long_message_closes_the_connection(self):
        client = Client(self.server.port)
        client.send("< send 123 8 " + "0" * 300)
        reply = client.next()
        self.assertIn("at most 256 characters", reply)
        self.assertTrue(client.closed())

    def test_a_bus_that_is_not_there_closes_the_connection(self):
        client = Client(self.server.port)
        self.assertIn("no bus can9 (there are can0 can1 can2 can3)", client.ask("< open can9 >"))
        self.assertTrue(client.closed())

    def test_bit_timing_and_control_mode_before_open(self):
        client = Client(self.server.port)
        for sent, reply in [("< can2 B 250000 0 0 0 0 0 0 0 >", "< ok >"),
                            ("< can2 B 500000 0 0 1 3 3 1 0 >", "< ok >"),
                            ("< can2 B 300000 0 0 1 3 3 1 0 >", "< error the bit timing is refused"),
                            ("< can2 B 0 0 0 0 0 0 0 0 >", "< error bit timing out of range"),
                            # Segments whose sum wraps to 13.
                            ("< can2 B 500000 0 0 9999999999999999999 8446744073709551630 2 1 1 >",
                             "< error bit timing out of range"),
                            ("< can2 C 0 1 0 >", "< error loopback mode is not offered"),
                            ("< can2 C 0 0 1 >", "< ok >"),
                            ("< can2 C 0 0 0 >", "< ok >")]:
            self.assertTrue(client.ask(sent).startswith(reply), sent)
        client.open("can2")
        client.close()

    def test_raw_frames_reach_the_other_clients_of_the_bus_and_the_other_channels(self):
        sender, same, other = Client(self.server.port).open("can0"), Client(self.server.port).open("can0"), \
            Client(self.server.port).open("can1")
        sender.send("< send 123 2 01 AB >< send 1FFFFFFF 0 >< sendrtr 7FF 3 >")
        start = time.time()
        for client in (same, other):
            got = [client.next() for _ in range(3)]
            self.assertRegex(got[0], r"^< frame 123 \d+\.\d{6} 01AB >$")
            self.assertRegex(got[1], r"^< frame 1FFFFFFF \d+\.\d{6}  >$")
            self.assertRegex(got[2], r"^< rtr 7FF \d+\.\d{6} 3 >$")
            self.assertLess(abs(frame_fields(got[0])[1] - start), 2.0)
        self.assertIsNone(sender.next(0.2), "the sender gets no copy of its own frames")
        for c in (sender, same, other):
            c.close()

    def test_one_time_base_for_every_client(self):
        sender, a, b = Client(self.server.port).open("can0"), Client(self.server.port).open("can1"), \
            Client(self.server.port).open("can3")
        sender.send("< send 123 0 >")
        # Two cards, two clocks reset together: a few ticks apart at most.
        self.assertLessEqual(abs(frame_fields(a.next())[1] - frame_fields(b.next())[1]), 0.001)
        for c in (sender, a, b):
            c.close()

    def test_cyclic_jobs_add_update_delete(self):
        owner, watcher = Client(self.server.port).open("can0", "bcmmode"), Client(self.server.port).open("can1")
        owner.send("< add 0 20000 321 1 AA >")
        got = watcher.collect(0.25)
        self.assertGreaterEqual(len(got), 5)
        self.assertTrue(all(frame_fields(m)[:3:2] == ("321", "AA") for m in got), got)
        owner.send("< update 321 2 BB CC >")
        time.sleep(0.1)
        self.assertEqual(frame_fields(watcher.collect(0.1)[-1])[2], "BBCC")
        owner.send("< delete 321 >")
        time.sleep(0.1)
        watcher.collect(0.05)
        self.assertEqual(watcher.collect(0.2), [])
        owner.close()
        watcher.close()

    def test_subscribe_and_content_filter(self):
        sender, subscriber = Client(self.server.port).open("can1"), Client(self.server.port).open("can0", "bcmmode")
        subscriber.send("< subscribe 0 0 123 >< filter 0 0 124 1 F0 >")
        time.sleep(0.05)
        sender.send("< send 122 1 01 >< send 123 1 01 >< send 124 1 11 >< send 124 1 12 >< send 124 1 22 >"
                    "< send 123 1 02 >")
        got = [frame_fields(m) for m in subscriber.collect(0.3)]
        self.assertEqual([(i, d) for i, _, d in got], [("123", "01"), ("124", "11"), ("124", "22"), ("123", "02")])
        # A throttle of a second: the first frame at once, the last one held
        # back until the second is up, nothing between.
        subscriber.send("< unsubscribe 123 >< subscribe 1 0 125 >")
        time.sleep(0.05)
        for i in range(10):
            sender.send(f"< send 125 1 {i:02X} >")
            time.sleep(0.01)
        start = time.monotonic()
        self.assertEqual(frame_fields(subscriber.next())[2], "00")
        self.assertEqual(frame_fields(subscriber.next())[2], "09")
        self.assertGreater(time.monotonic() - start, 0.5)
        self.assertIsNone(subscriber.next(0.2))
        sender.close()
        subscriber.close()

    def test_controlmode_statistics(self):
        sender, watcher = Client(self.server.port).open("can3"), Client(self.server.port).open("can3", "controlmode")
        watcher.send("< statistics 100 >")
        before = [int(v) for v in watcher.next().split()[2:7]]
        sender.send("< send 123 2 01 02 >< send 124 3 01 02 03 >")
        time.sleep(0.25)
        stats = [m for m in watcher.collect(0.15) if m.startswith("< stat ")]
        self.assertTrue(stats, "controlmode gets statistics and no frames")
        after = [int(v) for v in stats[-1].split()[2:7]]
        # Five bytes in two frames sent, nothing received, nothing dropped.
        self.assertEqual([a - b for a, b in zip(after, before)], [0, 0, 5, 2, 0])
        watcher.send("< statistics 0 >")
        watcher.collect(0.15)
        self.assertEqual(watcher.collect(0.25), [])
        sender.close()
        watcher.close()

    def test_a_hundred_clients(self):
        clients = [Client(self.server.port).open(f"can{i % 4}") for i in range(100)]
        clients[0].send("< send 0AA 1 55 >")
        for c in clients[1:]:
            self.assertRegex(c.next(), r"^< frame 0AA \d+\.\d{6} 55 >$")
        for c in clients:
            c.close()

    def test_a_client_vanishing_mid_message_frees_its_port_and_jobs(self):
        owner, watcher = Client(self.server.port).open("can2", "bcmmode"), Client(self.server.port).open("can1")
        owner.send("< add 0 10000 222 0 >< send 1")
        self.assertTrue(watcher.collect(0.1))
        owner.close()
        self.assertTrue(self.server.wait_for_log("left in the middle of a message (can2"))
        self.assertTrue(self.server.wait_for_log("can2 closed"))
        watcher.collect(0.05)
        self.assertEqual(watcher.collect(0.2), [], "the job stopped with its client")
        # The bus opens again for the next client.
        Client(self.server.port).open("can2").close()
        watcher.close()

    def test_a_slow_client_loses_frames_beyond_its_queue_and_counts_them(self):
        slow = Client(self.server.port, rcvbuf=4096).open("can1")
        sender = Client(self.server.port).open("can0")
        sent = 40000
        for start in range(0, sent, 1000):
            sender.send("".join(f"< send {i & 0x7FF:03X} 8 0 1 2 3 4 5 6 7 >" for i in range(start, start + 1000)))
        self.assertEqual(sender.ask("< echo >", 10), "< echo >")  # every frame is through
        time.sleep(0.2)
        received = [m for m in slow.collect(1.0) if m.startswith("< frame ")]
        self.assertLess(len(received), sent)
        ids = [int(frame_fields(m)[0], 16) for m in received]
        self.assertEqual(ids[:10], list(range(10)), "the frames kept are in order")
        slow.send("< controlmode >< statistics 1000 >")
        self.assertEqual(slow.next(), "< ok >")
        stat = slow.next(3).split()
        self.assertEqual(int(stat[6]), sent - len(received), stat)
        sender.close()
        slow.close()
        self.assertTrue(self.server.wait_for_log(f"(can1, {sent - len(received)} frames and 0 replies dropped)"))


class WireBus(unittest.TestCase):
    """The default bench's bus is a wire at 500 kbit/s: an eight-byte frame
    takes at least 111 bits, 222 us."""

    def test_a_client_that_floods_its_bus_is_held_back_and_loses_nothing(self):
        server = Server()
        try:
            listener = Client(server.port).open("can1")
            flooder = Client(server.port).open("can0")
            sent = 3000  # 0.7 s or more of the bus, far more than its transmit queue
            flooder.send("".join(f"< send {i & 0x7FF:03X} 8 {i & 0xFF:02X} 1 2 3 4 5 6 7 >" for i in range(sent)))
            # The echo is answered once every frame before it is taken, and none is refused.
            self.assertEqual(flooder.ask("< echo >", WAIT * 5), "< echo >")
            frames = []
            while len(frames) < sent:
                message = listener.next()
                if message is None:
                    break
                frames.append(frame_fields(message))
            self.assertEqual([int(f[0], 16) for f in frames], [i & 0x7FF for i in range(sent)])
            self.assertGreaterEqual(frames[-1][1] - frames[0][1], (sent - 1) * 222e-6, "the bus's pace")
            self.assertEqual(frames[-1][2], f"{(sent - 1) & 0xFF:02X}01020304050607")

            # One that leaves while it is held back leaves the others going.
            quitter = Client(server.port).open("can0")
            quitter.send("< send 100 8 0 1 2 3 4 5 6 7 >" * sent)
            quitter.close()
            self.assertTrue(server.wait_for_log("left (can0"), server.stderr())
            while listener.next(0.5) is not None:
                pass  # what it had sent
            flooder.send("< send 7A 1 5A >")
            self.assertEqual(frame_fields(listener.next())[0::2], ("07A", "5A"))
            listener.close()
            flooder.close()
        finally:
            server.stop()


# 32 channels, each alone on a bus of its own with a node that sends the
# bus's number as its identifier: more buses than the library has ports.
WIDE_BENCH = "driver MVKA maxcards=32\n" + "".join(
    f"card MVKA {n} hwtype=59 hwindex={n} channels=1 bus={n}\nnode bus={n} frame={n:03X}#{n:02X} every=5ms\n"
    for n in range(32))


class WideTable(unittest.TestCase):
    def test_every_bus_of_a_32_channel_table_at_once_each_with_its_own_frames(self):
        server = Server(bench=WIDE_BENCH)
        try:
            clients = [Client(server.port).open(f"can{n}") for n in range(32)]
            # A bus leaves and comes back while the others stay open.
            clients[5].close()
            self.assertTrue(server.wait_for_log("can5 closed"))
            clients[5] = Client(server.port).open("can5")
            for n, client in enumerate(clients):
                frames = [frame_fields(m) for m in client.collect(0.1) if m.startswith("< frame ")]
                self.assertGreater(len(frames), 3, n)
                self.assertEqual({(f[0], f[2]) for f in frames}, {(f"{n:03X}", f"{n:02X}")}, n)
            for client in clients:
                client.close()
        finally:
            self.assertEqual(server.stop(), 0)


class ReadOnly(unittest.TestCase):
    def test_frames_are_served_and_nothing_goes_onto_the_bus(self):
        server = Server("--read-only", bench=NODE_BENCH)
        try:
            self.assertTrue(server.ready.endswith("buses can0 can1 (read-only)"))
            client = Client(server.port)
            for sent in ["< can0 B 250000 0 0 0 0 0 0 0 >", "< can0 C 1 0 0 >"]:
                self.assertIn("read-only", client.ask(sent))
            client.open("can0", "bcmmode")
            for sent in ["< send 123 0 >", "< sendrtr 123 0 >", "< add 1 0 123 0 >", "< update 123 0 >"]:
                self.assertIn("read-only", client.ask(sent), sent)
            self.assertEqual(client.ask("< rawmode >"), "< ok >")
            self.assertIn("read-only", client.ask("< send 124 0 >"))
            frames = [m for m in client.collect(0.2) if m.startswith("< frame ")]
            self.assertGreater(len(frames), 5)
            self.assertTrue(all(frame_fields(m)[0::2] == ("123", "01") for m in frames), frames)
            client.close()
        finally:
            self.assertEqual(server.stop(), 0)


class Stopping(unittest.TestCase):
    def test_sigterm_and_ctrl_c_close_every_port_and_exit_0(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            server = Server()
            clients = [Client(server.port).open("can0"), Client(server.port).open("can1", "bcmmode")]
            clients[1].send("< add 0 10000 123 0 >")
            time.sleep(0.05)
            self.assertEqual(server.stop(sig), 0, sig)
            log = server.stderr()
            self.assertIn("can0 closed", log)
            self.assertIn("can1 closed", log)
            for c in clients:
                self.assertTrue(c.closed())


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
