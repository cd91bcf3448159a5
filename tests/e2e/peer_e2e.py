#!/usr/bin/env python3
"""End-to-end tests of the real korvalin binary against a real peer on its line.

korvalin runs in a detached tmux pane (its own server: tmux -L korvalin-peer-...). The peer is
this script: it holds the master side of a pseudo-terminal whose slave korvalin opens as its
serial device, or opens the pty korvalin makes itself, or is the TCP server korvalin connects
to. Only the Python standard library is used. Nothing is read after a fixed sleep: every wait
polls with a generous deadline.

Usage: peer_e2e.py PATH/TO/korvalin [TEST-NAME...]
The last line printed is "N passed, N failed"; the exit status is 1 when anything failed.
"""

import fcntl
import os
import re
import select
import signal
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import DEADLINE, Failure, check, run_tests  # noqa: E402

ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def wait_for(what, predicate, deadline=DEADLINE, progress=None):
    return harness.wait_for(what, predicate, deadline, poll=0.02, progress=progress)


# ---------------------------------------------------------------- korvalin in tmux


class Pane(harness.Pane):
    """korvalin in a tmux pane, started by sh so that its exit status and its stderr can be read
    afterwards."""

    def __init__(self, binary, args=(), width=80, height=25):
        super().__init__("korvalin-peer", binary, args, width, height, env=ENV, utf8=True,
                         keep_stderr=True, poll=0.02)
        self.tmux("set-option", "-g", "set-clipboard", "on")

    def file(self, name):
        return os.path.join(self.dir, name)

    def settle(self):
        """Returns once korvalin has finished everything typed so far. A rate change ends with two
        reads of the receiver that take and drop a byte held there (as the program is meant to),
        so the peer waits for this before it sends. Alt+1 twice toggles OUT1 off
        and on again: visible on the status line, and nothing on the line."""
        def out_bits_on():
            return "\u250211\u2502" in self.rows()[self.height - 1]
        self.wait_for("both OUT bits on", out_bits_on)
        self.keys("M-1")
        self.wait_for("OUT1 off", lambda: not out_bits_on())
        self.keys("M-1")
        self.wait_for("OUT1 on again", out_bits_on)

    def exit_cleanly(self):
        self.keys("M-x")
        check(self.wait_for_exit() == 0, "exit status %s" % self.status())


def running(binary, args, height=25):
    pane = Pane(binary, args, height=height)
    try:
        pane.wait_for_text("Baud")
        pane.settle()
    except BaseException:
        pane.close()
        raise
    return pane


def foregrounds(row_text):
    """(character, SGR foreground code) for each character of a captured row."""
    out = []
    fg = 39
    i = 0
    while i < len(row_text):
        m = re.match(r"\x1b\[([0-9;]*)m", row_text[i:])
        if m:
            params = [int(p) if p else 0 for p in m.group(1).split(";")]
            k = 0
            while k < len(params):
                p = params[k]
                if p == 0 or p == 39:
                    fg = 39
                elif 30 <= p <= 37 or 90 <= p <= 97:
                    fg = p
                elif p in (38, 48):
                    k += 2 if k + 1 < len(params) and params[k + 1] == 5 else 4
                k += 1
            i += len(m.group(0))
            continue
        if row_text[i] == "\x1b":  # some other sequence: skip it
            m = re.match(r"\x1b\[[0-9;?]*[A-Za-z]", row_text[i:])
            i += len(m.group(0)) if m else 1
            continue
        if row_text[i] != "\n":
            out.append((row_text[i], fg))
        i += 1
    return out


# ---------------------------------------------------------------- the peer


class PtyPeer:
    """The master side of a pseudo-terminal; korvalin opens the slave as its serial device."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.received = b""

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None

    def send(self, data):
        moved = time.monotonic()
        while data:
            try:
                n = os.write(self.master, data)
                data = data[n:]
                moved = time.monotonic()
            except BlockingIOError:
                if time.monotonic() - moved > DEADLINE:
                    raise Failure("the line stopped taking bytes")
                select.select([], [self.master], [], 0.05)

    def pump(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except (BlockingIOError, OSError):
                return
            if not chunk:
                return
            self.received += chunk

    def wait_received(self, expected):
        def arrived():
            self.pump()
            return len(self.received) >= len(expected)
        wait_for("%r at the peer" % expected, arrived, progress=lambda: len(self.received))
        got, self.received = self.received, b""
        return got

    def settings(self):
        return termios.tcgetattr(self.master)

    def exact_rate(self):
        """The output rate as the kernel holds it, also where no classic rate code exists."""
        tcgets2 = 0x802C542A  # struct termios2: 4 flags, line, 19 control chars, 2 speeds
        raw = fcntl.ioctl(self.master, tcgets2, bytes(44))
        return struct.unpack("4IB19sII", raw)[-1]


# CP437 glyphs, for the checks of what a received byte shows.
LOW_GLYPHS = (" \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a"
              "\u266b\u263c\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192"
              "\u2190\u221f\u2194\u25b2\u25bc")


def glyph(code):
    if code < 0x20:
        return LOW_GLYPHS[code]
    if code == 0x7F:
        return "\u2302"
    if code == 0xFF:
        return " "  # no-break space: shown blank
    return bytes([code]).decode("cp437")


# ---------------------------------------------------------------- tests


def test_peer_text_is_yellow_and_typed_keys_reach_the_peer(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i5"])
    try:
        peer.send(b"Hello from the peer\r")
        pane.wait_for_text("Hello from the peer")
        row = pane.row_with_colours(0)
        shown = "".join(c for c, _ in foregrounds(row))
        start = shown.index("Hello from the peer")
        colours = {fg for _, fg in foregrounds(row)[start:start + 19]}
        check(colours == {93}, "peer text not in yellow: SGR %s in %r" % (colours, row))

        pane.text("AT+X=1")
        pane.keys("Enter")
        got = peer.wait_received(b"AT+X=1\r")
        check(got == b"AT+X=1\r", "the peer got %r" % got)
        # One at a time: Escape followed at once by another key would be that key with Alt.
        for key, byte in (("C-c", b"\x03"), ("Escape", b"\x1b"), ("BSpace", b"\x08"),
                          ("Tab", b"\x09"), ("C-j", b"\x0a")):
            pane.keys(key)
            got = peer.wait_received(byte)
            check(got == byte, "%s reached the peer as %r" % (key, got))
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


def test_device_as_a_plain_word_or_after_line(binary):
    # As with other serial terminals: the device alone, or --line with its value as the next word.
    for form in ("plain", "next word"):
        peer = PtyPeer()
        words = [peer.path] if form == "plain" else ["--line", peer.path]
        pane = running(binary, [*words, "-a300", "-i5"])
        try:
            peer.send(b"from the peer\r")
            pane.wait_for_text("from the peer")
            pane.text("to the peer")
            got = peer.wait_received(b"to the peer")
            check(got == b"to the peer", "%s: the peer got %r" % (form, got))
            pane.exit_cleanly()
        finally:
            pane.close()
            peer.close()


def test_rate_keys_change_the_rate_the_peer_sees(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i0", "-b9600", "-p7E1",
                            "--trace=trace.log"])
    try:
        def shows(code):
            return lambda: peer.settings()[5] == code

        pane.wait_for("9600 at the peer", shows(termios.B9600))
        for key, code, rate in (("F3", termios.B2400, 2400), ("F2", termios.B115200, 115200),
                                ("F10", termios.B38400, 38400)):
            pane.keys(key)
            pane.wait_for("%d at the peer" % rate, shows(code))
            check(peer.exact_rate() == rate, "exact rate %d" % peer.exact_rate())
        pane.keys("F6")  # 14400: no classic rate code, but the kernel holds it exactly
        pane.wait_for("14400 at the peer", lambda: peer.exact_rate() == 14400)
        # 7E1 asked; a pty keeps no frame: Linux holds 8 data bits, no parity.
        cflag = peer.settings()[2]
        check(cflag & termios.CSIZE == termios.CS8 and not cflag & termios.PARENB,
              "frame on the pty: cflag %o" % cflag)
        pane.keys("M-8")
        pane.wait_for_text("8N1")
        pane.exit_cleanly()
        with open(pane.file("trace.log")) as f:
            lines = [l.strip() for l in f if l.startswith("line ")]
        check("line 14400 8n1" in lines, "trace line events: %r" % lines)
        check("line 9600 8n1" in lines, "7E1 asked, 8N1 in force: %r" % lines)
    finally:
        pane.close()
        peer.close()


def test_every_byte_value_shows_as_its_glyph(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i5"])
    try:
        acting = {7, 8, 10, 13}  # bell, backspace, line feed, carriage return act instead
        codes = [c for c in range(256) if c not in acting]
        chunks = [codes[i:i + 63] for i in range(0, len(codes), 63)]
        for chunk in chunks:
            # A visible mark at both ends, so that blank glyphs at the ends are not trimmed away.
            peer.send(b"[" + bytes(chunk) + b"]\r")
        peer.send(b"done\r")
        pane.wait_for_bulk("done")
        rows = pane.rows()
        for n, chunk in enumerate(chunks):
            expected = "[" + "".join(glyph(c) for c in chunk) + "]"
            shown = rows[n][: len(expected)].replace("\u00a0", " ")
            for c, want, got in zip(chunk, expected[1:], shown[1:]):
                check(want == got, "byte %02x shows %r, not %r; row %r" % (c, got, want, rows[n]))
            check(shown == expected, "row %d is %r, not %r" % (n, shown, expected))
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


def burst_test(mode):
    def test(binary):
        peer = PtyPeer()
        pane = running(binary, ["--line=" + peer.path, "--rows=50", "-a300", mode, "-b9600"],
                       height=50)
        try:
            pane.keys("F2")  # 115200 bit/s
            wait_for("115200 at the peer", lambda: peer.settings()[5] == termios.B115200)
            pane.settle()
            lines = []
            for n in range(30):
                body = "".join(chr(33 + (n * 7 + k) % 90) for k in range(56))
                lines.append("%02d %s" % (n, body))
            data = "".join(l + "\r" for l in lines).encode()
            check(len(data) == 1800, "burst of %d bytes" % len(data))
            peer.send(data)
            pane.wait_for_bulk(lines[-1])
            rows = pane.rows()
            for n, line in enumerate(lines):
                check(rows[n] == line, "row %d is %r, not %r" % (n, rows[n], line))
            pane.exit_cleanly()
        finally:
            pane.close()
            peer.close()
    test.__name__ = "test_1800_byte_burst_at_115200_%s" % ("polling" if mode == "-i0" else "interrupt")
    return test


HOSTILE = (
    b"\x1b[2J\x1b[H"                      # clear screen, cursor home
    b"\x1b[10;10H\x1b[31;42m"             # cursor move, colours
    b"\x1b]0;PWNED\x07\x1b]2;PWNED\x1b\\"  # window and icon titles
    b"\x1b]52;c;SGVsbG8gZnJvbSB0aGUgcGVlcg==\x07"  # OSC 52: write the clipboard
    b"\x1b[?1049l\x1b[?47l"               # leave the alternate screen
    b"\x1b[?1000l\x1b[?1003l\x1b[?1006l"  # mouse reporting off
    b"\x1b[?25h\x1b[?7l\x1b[4h"           # cursor on, no wrap, insert mode
    b"\x1bPtmux;\x1b\x1b]2;X\x07\x1b\\"   # passthrough to the outer terminal
    b"\x9b2J\x1bc"                        # 8-bit CSI, full reset
    b"\x07\x07"                           # bells
)


def test_hostile_stream_changes_nothing_but_glyphs(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i5"])
    try:
        fmt = ("#{alternate_on}|#{mouse_any_flag}#{mouse_all_flag}#{mouse_sgr_flag}|"
               "#{pane_title}|#{cursor_flag}|#{insert_flag}|#{wrap_flag}|#{keypad_flag}|"
               "#{origin_flag}|#{pane_width}x#{pane_height}")
        pane.text("x")  # something of ours on the screen before the peer starts
        pane.wait_for_text("x")
        before = pane.state(fmt)
        status_before = pane.rows()[24]
        peer.send(HOSTILE + b"END\r")
        pane.wait_for_text("END")
        check(pane.state(fmt) == before, "terminal state changed:\n before %s\n after  %s"
              % (before, pane.state(fmt)))
        check(pane.rows()[24] == status_before, "status line changed: %r" % pane.rows()[24])
        buffers = pane.tmux("list-buffers")
        check(buffers.strip() == "", "the peer reached the clipboard: %r" % buffers)
        rows = pane.rows()
        check(rows[0].startswith("x\u2190[2J\u2190[H\u2190[10;10H"),
              "escape sequences not shown as glyphs: %r" % rows[0])
        check("PWNED" in pane.screen(), "the title text is not on the screen")
        pane.text("y")
        pane.wait_for_text("y")
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


def test_second_korvalin_on_the_same_device_is_refused(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i0"])
    try:
        result = subprocess.run([binary, "--line=" + peer.path, "-a300", "-i0"],
                                capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                timeout=DEADLINE)
        check(result.returncode == 2, "exit status %d" % result.returncode)
        check(result.stdout == "", "the second one drew: %r" % result.stdout)
        lines = result.stderr.splitlines()
        check(lines == ["korvalin: %s is in use by another program" % peer.path],
              "message %r" % result.stderr)
        # The first still works.
        peer.send(b"still here\r")
        pane.wait_for_text("still here")
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


def test_devices_that_cannot_be_used_give_exit_code_2(binary):
    directory = tempfile.mkdtemp(prefix="korvalin-peer-")
    try:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        port = listener.getsockname()[1]
        listener.close()  # nobody listens there now
        cases = [
            (os.path.join(directory, "ttyUSB9"), "No such file or directory"),
            ("/dev/null", "/dev/null is not a terminal device"),
            ("tcp:127.0.0.1:%d" % port, "cannot connect to 127.0.0.1:%d: Connection refused" % port),
            ("pty:" + os.path.join(directory, "no", "such", "dir"), "cannot create the link"),
        ]
        for spec, reason in cases:
            result = subprocess.run([binary, "--line=" + spec, "-a300", "-i0"],
                                    capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                    timeout=DEADLINE)
            check(result.returncode == 2, "%s: exit status %d" % (spec, result.returncode))
            check(result.stdout == "", "%s: drew %r" % (spec, result.stdout))
            lines = result.stderr.splitlines()
            check(len(lines) == 1 and lines[0].startswith("korvalin: ") and reason in lines[0],
                  "%s: message %r" % (spec, result.stderr))
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def test_peer_closing_leaves_korvalin_running(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i5"])
    try:
        peer.send(b"before\r")
        pane.wait_for_text("before")
        peer.close()
        pane.text("abc")  # sent into a line that has gone: echoed, nothing else
        pane.wait_for_text("abc")
        pane.keys("F5")
        pane.wait_for("9600 Baud", lambda: "9600 Baud" in pane.rows()[24])
        check(pane.status() is None, "korvalin ended when the peer closed: %s" % pane.status())
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


def test_pty_line_for_another_program(binary):
    directory = tempfile.mkdtemp(prefix="korvalin-peer-")
    link = os.path.join(directory, "ttyKORVALIN")
    pane = running(binary, ["--line=pty:" + link, "-a300", "-i5"])
    try:
        check(os.path.islink(link), "no link at %s" % link)
        target = os.readlink(link)
        check(pane.stderr() == "korvalin: line is %s (link %s)\n" % (target, link),
              "stderr %r" % pane.stderr())

        def other_program():
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            attrs = termios.tcgetattr(fd)
            check(not attrs[3] & termios.ECHO, "the pty echoes")
            return fd

        fd = other_program()
        os.write(fd, b"first visit\r")
        pane.wait_for_text("first visit")
        pane.text("hi")
        pane.keys("Enter")
        got = b""

        def arrived():
            nonlocal got
            try:
                got += os.read(fd, 100)
            except BlockingIOError:
                pass
            return len(got) >= 3
        wait_for("typed keys at the other program", arrived)
        check(got == b"hi\r", "the other program got %r" % got)
        os.close(fd)

        pane.text("z")  # while nobody has it open
        pane.wait_for_text("z")
        fd = other_program()
        os.write(fd, b"second visit\r")
        pane.wait_for_text("second visit")
        os.close(fd)
        pane.exit_cleanly()
        check(not os.path.lexists(link), "the link outlived korvalin")
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


def close_tcp(connection, server, pane):
    """The end of a test with a TCP peer: the connection (None: none), the server, the pane."""
    if connection is not None:
        connection.close()
    server.close()
    pane.close()


def local_server(backlog=1):
    """A TCP server on a free port of 127.0.0.1, for --line=tcp:...; accept() waits DEADLINE."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(backlog)
    server.settimeout(DEADLINE)
    return server


def test_tcp_line_reconnects_after_the_server_drops_it(binary):
    server = local_server(2)
    port = server.getsockname()[1]
    pane = running(binary, ["--line=tcp:127.0.0.1:%d" % port, "-a300", "-i5"])
    connection = None
    try:
        connection, _ = server.accept()
        connection.sendall(b"\xff\xfb\x01over tcp\r")  # a telnet command stays three glyphs
        pane.wait_for_text("\u221a\u263aover tcp")
        pane.text("k")
        connection.settimeout(DEADLINE)
        check(connection.recv(10) == b"k", "typed key not received")
        connection.close()
        connection = None

        pane.text("m")  # nobody connected: echoed only
        pane.wait_for_text("m")
        check(pane.status() is None, "korvalin ended when the connection dropped")
        connection, _ = server.accept()  # it comes back by itself
        connection.sendall(b"again\r")
        pane.wait_for_text("again")
        pane.exit_cleanly()
    finally:
        close_tcp(connection, server, pane)


def greeting_test(name, args, irq_answer=None):
    """A TCP peer that greets as soon as korvalin connects, before the program has set the card
    up: the greeting is shown whole, and the log has it from the moment it came, also while the
    start-up prompts wait (irq_answer: what to type at the interrupt-line prompt)."""
    greeting = b"Hello from tcp\r\n"

    def test(binary):
        server = local_server()
        pane = Pane(binary, ["--line=tcp:127.0.0.1:%d" % server.getsockname()[1], "--log=line.log",
                             *args])
        connection = None
        try:
            connection, _ = server.accept()
            connection.sendall(greeting)
            log = pane.file("line.log")

            def logged():
                with open(log, "rb") as f:
                    return f.read() == greeting
            if irq_answer is not None:
                pane.wait_for_text("Please enter the Base Address")
                wait_for("the greeting in the log while the prompt waits", logged)
                pane.keys("Enter")
                pane.wait_for_text("Please enter the interrupt")
                pane.text(irq_answer)
                pane.keys("Enter")
            pane.wait_for_text("Baud")
            pane.wait_for("the greeting whole", lambda: pane.rows()[0].startswith("Hello from tcp"))
            check(logged(), "the log holds %r" % open(log, "rb").read())
            pane.exit_cleanly()
        finally:
            close_tcp(connection, server, pane)

    test.__name__ = "test_a_tcp_peers_greeting_is_shown_whole_" + name
    return test


def flood(pane, write, seconds=3.0, offered=10 << 20):
    """Offers `offered` bytes through write(data) -> bytes taken, as fast as it takes them, for
    `seconds`; returns (bytes taken, korvalin's largest RSS in KiB meanwhile)."""
    pid = pane.program_pid()
    check(pid is not None, "korvalin's process not found")
    block = bytes(range(256)) * 256
    taken = 0
    rss = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end and taken < offered:
        n = write(block)
        taken += n
        if n == 0:
            time.sleep(0.01)
        with open("/proc/%d/status" % pid) as f:
            rss = max(rss, int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1)))
    return taken, rss


def test_a_flooding_peer_is_held_and_memory_stays_flat(binary):
    # At 9600 bit/s the card takes under 1 KiB a second: korvalin must leave the rest with the
    # kernel, which holds the peer, instead of reading it all into memory.
    def nonblocking(write):
        def attempt(data):
            try:
                return write(data)
            except (BlockingIOError, InterruptedError):
                return 0
        return attempt

    server = local_server()
    pane = running(binary, ["--line=tcp:127.0.0.1:%d" % server.getsockname()[1], "-a300", "-i5"])
    connection = None
    try:
        connection, _ = server.accept()
        connection.setblocking(False)
        taken, rss = flood(pane, nonblocking(connection.send))
        check(taken < 10 << 20, "a TCP peer was never held (%d bytes taken)" % taken)
        check(rss < 16 << 10, "RSS reached %d KiB under a TCP flood" % rss)
        check(pane.status() is None, "korvalin ended under a TCP flood")
        pane.exit_cleanly()
    finally:
        if connection is not None:
            connection.close()
        server.close()
        pane.close()

    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i5"])
    try:
        taken, rss = flood(pane, nonblocking(lambda data: os.write(peer.master, data)))
        check(taken < 10 << 20, "a pty peer was never held (%d bytes taken)" % taken)
        check(rss < 16 << 10, "RSS reached %d KiB under a pty flood" % rss)
        check(pane.status() is None, "korvalin ended under a pty flood")
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def test_a_deaf_pty_peer_costs_no_failures_and_no_memory(binary):
    # Another program holds korvalin's pty open and never reads. Under Alt+U the card still sends
    # at its rate: no wait for the transmitter runs out, what the pty cannot take is dropped and
    # counted (title and log), and memory stays flat.
    directory = tempfile.mkdtemp(prefix="korvalin-peer-")
    link = os.path.join(directory, "ttyDEAF")
    log = os.path.join(directory, "line.log")
    pane = running(binary, ["--line=pty:" + link, "--log=" + log, "--log-format=text,elapsed",
                            "-a300", "-i5"])
    deaf = None
    try:
        deaf = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        pid = pane.program_pid()
        check(pid is not None, "korvalin's process not found")

        def title():
            return pane.state("#{pane_title}")

        def dropped():
            m = re.search(r"line full: (\d+) sent bytes dropped", title())
            return int(m.group(1)) if m else 0

        def no_failure():
            check("transmission failure" not in pane.screen(), "a transmission failure:\n" + pane.screen())

        def logged():
            return os.path.getsize(log)

        def sent():
            """The payloads of the log's TX records, one after the other."""
            with open(log, "rb") as f:
                text = f.read().decode("ascii")
            return "".join(re.findall(r"^\+[0-9.]+ TX (.*)$", text, re.M))

        pane.wait_for("the peer in the title", lambda: title().endswith(" connected"))
        pane.keys("M-u")
        # The pty's buffer and korvalin's queue fill first: some 80 KiB at the pace Alt+U keeps.
        wait_for("sent bytes dropped in the title",
                 lambda: no_failure() or dropped() > 0, progress=logged)
        before = rss_kib(pid)
        first = dropped()
        wait_for("more sent bytes dropped", lambda: no_failure() or dropped() > first + 5000,
                 progress=logged)
        after = rss_kib(pid)
        no_failure()
        check(after - before < 2048, "RSS grew from %d to %d KiB" % (before, after))
        check(after < 16 << 10, "RSS reached %d KiB" % after)

        # A key ends Alt+U and is then sent itself, as is the next: in the log, CR and z follow
        # the last 0x55 with nothing in between.
        pane.keys("Enter")
        wait_for("CR in the log", lambda: no_failure() or "\\r" in sent(), progress=logged)
        pane.text("z")
        wait_for("z in the log", lambda: no_failure() or sent().endswith("\\rz"), progress=logged)
        check(re.fullmatch(r"U+\\rz", sent()), "sent: ...%r" % sent()[-80:])
        pane.exit_cleanly()
        with open(log, "rb") as f:
            notes = re.findall(rb"\n\+[0-9.]+ -- [0-9]+ sent bytes dropped since \+[0-9.]+: the line "
                               rb"took no more\n", f.read())
        check(notes, "no note of dropped bytes in the log")
    finally:
        pane.close()
        if deaf is not None:
            os.close(deaf)
        shutil.rmtree(directory, ignore_errors=True)


def test_device_and_link_put_back_however_korvalin_ends(binary):
    for how in ("Alt+X", signal.SIGTERM, signal.SIGHUP, signal.SIGUSR2):
        peer = PtyPeer()
        directory = tempfile.mkdtemp(prefix="korvalin-peer-")
        link = os.path.join(directory, "ttyLINK")
        attrs = peer.settings()
        attrs[3] |= termios.ICANON | termios.ECHO
        attrs[4] = attrs[5] = termios.B2400
        termios.tcsetattr(peer.master, termios.TCSANOW, attrs)
        before = peer.settings()
        # One korvalin on the device, one making a pty with a link.
        device = running(binary, ["--line=" + peer.path, "-a300", "-i5", "-b19200"])
        other = running(binary, ["--line=pty:" + link, "-a300", "-i0"])
        try:
            check(peer.settings()[5] == termios.B19200, "rate not applied")
            check(not peer.settings()[3] & termios.ICANON, "device not raw")
            check(os.path.islink(link), "no link")
            for pane in (device, other):
                if how == "Alt+X":
                    pane.exit_cleanly()
                else:
                    os.kill(pane.program_pid(), how)
                    pane.wait_for_exit()
            check(peer.settings() == before, "%s: device settings not put back:\n %r\n %r"
                  % (how, before, peer.settings()))
            check(not os.path.lexists(link), "%s: the link outlived korvalin" % how)
        finally:
            device.close()
            other.close()
            peer.close()
            shutil.rmtree(directory, ignore_errors=True)


TESTS = [
    test_peer_text_is_yellow_and_typed_keys_reach_the_peer,
    test_device_as_a_plain_word_or_after_line,
    test_rate_keys_change_the_rate_the_peer_sees,
    test_every_byte_value_shows_as_its_glyph,
    burst_test("-i5"),
    burst_test("-i0"),
    test_hostile_stream_changes_nothing_but_glyphs,
    test_second_korvalin_on_the_same_device_is_refused,
    test_devices_that_cannot_be_used_give_exit_code_2,
    test_peer_closing_leaves_korvalin_running,
    test_pty_line_for_another_program,
    test_tcp_line_reconnects_after_the_server_drops_it,
    greeting_test("interrupt_mode", ["-a300", "-i5"]),
    greeting_test("polling", ["-a300", "-i0"]),
    greeting_test("interrupt_mode_after_the_prompts", [], "5"),
    greeting_test("polling_after_the_prompts", [], ""),
    test_device_and_link_put_back_however_korvalin_ends,
    test_a_flooding_peer_is_held_and_memory_stays_flat,
    test_a_deaf_pty_peer_costs_no_failures_and_no_memory,
]


def main():
    return run_tests(TESTS)


if __name__ == "__main__":
    sys.exit(main())
