"""What the serve tests share: candrv serve started on a free loopback port
(the port read from its ready line) and stopped again, and a socketcand
client of our own over a plain socket. Every wait is bounded."""
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

# The server command: candrv, or "wine candrv.exe" (SERVE_COMMAND, split on
# blanks), and arguments before "serve" (a bench file).
COMMAND = os.environ.get("SERVE_COMMAND", "").split() or [sys.argv[1] if len(sys.argv) > 1 else "candrv"]
UNDER_WINE = "wine" in COMMAND
START_SECONDS = 120 if UNDER_WINE else 10
WAIT = 3.0 if UNDER_WINE else 2.0
# The default bench on an ideal wire, for the exchanges that send more than
# a wire would carry in the tests' time.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sim", "bench", "default.bench")) as f:
    IDEAL_DEFAULT_BENCH = f.read() + "bus 0 ideal\n"


def written(f):
    """What a child has written so far to f, a file it holds as stdout or
    stderr, with the line ends of a text file read. Read at an offset: the
    child writes at the file's own offset, which a seek here would move back
    over what it wrote."""
    text = os.pread(f.fileno(), os.fstat(f.fileno()).st_size, 0).decode()
    return text.replace("\r\n", "\n").replace("\r", "\n")


class Server:
    """prefix: a command that runs the server, as prlimit with its limits."""

    def __init__(self, *serve_args, bench=None, prefix=()):
        args = [*prefix, *COMMAND]
        self.bench_file = None
        if bench is not None:
            self.bench_file = tempfile.NamedTemporaryFile("w", suffix=".bench", delete=False)
            self.bench_file.write(bench)
            self.bench_file.close()
            args += ["--bench", self.bench_file.name]
        args += ["serve", "--listen", "127.0.0.1:0", *serve_args]
        self.log = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, stdin=subprocess.DEVNULL,
                                        text=True)
        self.ready = self._ready_line()
        self.port = int(re.search(r"127\.0\.0\.1:(\d+)", self.ready).group(1))

    def _ready_line(self):
        deadline = time.monotonic() + START_SECONDS
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.process.stdout], [], [], deadline - time.monotonic())
            if not readable:
                break
            line = self.process.stdout.readline()
            if not line:
                break
            if "listening on" in line:
                return line.strip()
        self.process.kill()
        raise AssertionError("candrv serve did not get ready: " + self.stderr())

    def stderr(self):
        return written(self.log)

    def stop(self, sig=signal.SIGTERM):
        """Stops the server with the signal, if it runs still; its exit
        status."""
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            return self.process.wait(timeout=START_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError("candrv serve did not stop on " + str(sig))
        finally:
            self.process.stdout.close()
            if self.bench_file:
                os.unlink(self.bench_file.name)
                self.bench_file = None

    def wait_for_log(self, text, seconds=WAIT):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in self.stderr():
                return True
            time.sleep(0.02)
        return False


class Client:
    """A socketcand client over a plain socket: messages in and out as text."""

    def __init__(self, port, greet=True, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(WAIT)
        self.sock.connect(("127.0.0.1", port))
        self.buffer = ""
        self.messages = []
        if greet:
            assert self.next() == "< hi >"

    def send(self, text):
        self.sock.sendall(text.encode("ascii"))

    def _fill(self, seconds):
        readable, _, _ = select.select([self.sock], [], [], seconds)
        if not readable:
            return False
        data = self.sock.recv(65536)
        if not data:
            raise ConnectionError("closed")
        *complete, self.buffer = (self.buffer + data.decode("ascii")).split(">")
        self.messages += [part[part.find("<"):] + ">" for part in complete]
        return True

    def next(self, seconds=WAIT):
        """The next message, or None when none comes in time."""
        deadline = time.monotonic() + seconds
        while not self.messages:
            left = deadline - time.monotonic()
            if left <= 0 or not self._fill(left):
                return None
        return self.messages.pop(0)

    def ask(self, text, seconds=WAIT):
        self.send(text)
        return self.next(seconds)

    def collect(self, seconds):
        """Every message that comes within the time."""
        out = []
        deadline = time.monotonic() + seconds
        while True:
            message = self.next(max(0.0, deadline - time.monotonic()))
            if message is None:
                return out
            out.append(message)

    def closed(self, seconds=WAIT):
        """Whether the server closes the connection within the time."""
        deadline = time.monotonic() + seconds
        try:
            while time.monotonic() < deadline:
                self._fill(deadline - time.monotonic())
        except (ConnectionError, OSError):
            return True
        return False

    def open(self, bus, mode="rawmode"):
        assert self.ask(f"< open {bus} >") == "< ok >"
        if mode:
            assert self.ask(f"< {mode} >") == "< ok >"
        return self

    def close(self):
        self.sock.close()


def frame_fields(message):
    """< frame ID SECS.USECS DATA > as (id, seconds, data)."""
    m = re.fullmatch(r"< frame ([0-9A-F]{3}|[0-9A-F]{8}) (\d+\.\d{6}) ([0-9A-F]*) >", message)
    assert m, message
    return m.group(1), float(m.group(2)), m.group(3)
