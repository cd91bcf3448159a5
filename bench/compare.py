#!/usr/bin/env python3
"""Korvalin and picocom side by side on the same paced 115200 bit/s stream.

A peer (this script) holds the master side of a pseudo-terminal and writes 78-character text
lines plus CR LF into it at 11,520 bytes/s in 1 ms chunks, the way a USB serial adapter delivers;
the program under test opens the slave side as its serial device. Each program runs alone in an
80x25 tmux pane on its own tmux server, with a client attached on a pseudo-terminal that this
script drains like a fast terminal. `tmux pipe-pane -O` hands over exactly what the program wrote
to its pane.

For every stream case it reports, from one measuring run:
  - the program's own CPU and the tmux server's CPU per MiB received (/proc/PID/stat utime+stime;
    the exact scheduler run time from /proc/PID/task/*/schedstat is shown beside it);
  - bytes written to the terminal per byte received;
  - peak RSS (VmHWM);
  - p50 / p99 / max time from a line's tenth byte (after its number and a space) leaving the peer
    to the first moment the terminal shows the line's number, the space and that byte: the pane
    output is replayed, read by read, into a small terminal model that starts from what the pane
    showed and must end showing what tmux shows; also the median by tenth of the stream (a lag
    that builds up), lines never drawn, and the bytes left unread on the slave side;
and, from a second run of the same stream, the bytes lost, counted from what the program really
read: Korvalin's --trace log (the values of every read of the card's received-data register),
picocom's --logfile. The received bytes are aligned with the sent ones; bytes of the stream
missing from them are lost, bytes that match nothing are shown as "extra".

Then: idle CPU, Alt+U (0x55 sent until the next key) on the loopback plug at 115200, and the time
from a key typed into the tmux client to its echo in the pane output (Korvalin on the loopback
plug, and both programs on the pseudo-terminal with the peer echoing every byte back).

The stream case "rfc2217" is Korvalin's through ser2net: ser2net serves the slave on an RFC 2217
accepter and Korvalin reaches it with --line=rfc2217:; it is reported beside the others and as
ratios of Korvalin's pty case. The "flood" case writes the master as fast as it takes bytes for
--seconds, Korvalin on the pty and through ser2net: the bytes taken, Korvalin's RSS and ser2net's.

The "tcp" case is Korvalin's CPU per second on a TCP line whose peer writes at the paced rate,
floods (writes as fast as the socket takes), or sends one byte per segment as fast as it can; the
flood and one-byte cases as ratios of the paced one (what a peer that outruns the line costs).

Usage: compare.py KORVALIN [--kib N] [--seconds S] [--keys N] [--only CASE,...] [--json FILE]
                  [--korvalin-words WORDS]
Standard library only.
"""

import argparse
import bisect
import fcntl
import json
import os
import random
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty

RATE = 11_520  # bytes per second: 115200 bit/s, ten bits a byte
TICK = 0.001  # the peer writes once a millisecond
LINE = 80  # 78 characters, CR, LF
DIGITS = 8  # the sequence number that starts each line
FILLER = (b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ" * 3)
CLK_TCK = os.sysconf("SC_CLK_TCK")
STARTUP = 20.0  # seconds for a program to come up

F2 = b"\x1bOQ"
ALT_1 = b"\x1b1"
ALT_U = b"\x1bu"
ALT_X = b"\x1bx"
PICOCOM_EXIT = b"\x01\x18"  # C-a C-x


class Failure(Exception):
    pass


def stream_bytes(kib):
    """At least kib KiB of whole lines: "%08d " then letters, CR LF."""
    lines = (kib * 1024 + LINE - 1) // LINE
    out = bytearray()
    for n in range(lines):
        start = n % 52
        out += b"%08d " % n + FILLER[start:start + LINE - DIGITS - 3] + b"\r\n"
    return bytes(out)


# ---------------------------------------------------------------- process figures


def cpu_ticks(pid):
    """utime + stime of the whole process, in seconds (clock-tick resolution)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def cpu_exact(pid):
    """Time on a CPU of every thread of the process, in seconds, from the scheduler."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total / 1e9


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Cpu:
    """CPU of a set of processes between start() and stop()."""

    def __init__(self, pids):
        self.pids = pids

    def sample(self):
        return {name: (cpu_ticks(pid), cpu_exact(pid)) for name, pid in self.pids.items()}

    def start(self):
        self.t0 = time.monotonic()
        self.s0 = self.sample()

    def stop(self):
        self.wall = time.monotonic() - self.t0
        s1 = self.sample()
        self.ticks = {n: s1[n][0] - self.s0[n][0] for n in s1}
        self.exact = {n: s1[n][1] - self.s0[n][1] for n in s1}


# ---------------------------------------------------------------- one program in tmux


def set_size(fd, rows, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Peer:
    """The master side of the pseudo-terminal the program opens as its serial device. The slave
    stays open here too (raw), so the master never reads end-of-file between programs."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.echo = False
        self.received = 0
        self.backlog = []  # bytes waiting unread on the slave side, sampled every 10 ms

    def sample_backlog(self):
        waiting = fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0")
        self.backlog.append(struct.unpack("i", waiting)[0])

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Session:
    """argv in an 80x25 pane of its own tmux server (status line off), a client attached on a
    pseudo-terminal of 80x25 that pump() drains, and the pane's output piped into a FIFO."""

    counter = 0

    def __init__(self, name, argv, peer=None, pipe=True):
        Session.counter += 1
        self.dir = tempfile.mkdtemp(prefix="korvalin-compare-")
        self.server = "kvcompare-%s-%d-%d" % (re.sub(r"[^A-Za-z0-9]+", "-", name), os.getpid(),
                                              Session.counter)
        self.conf = os.path.join(self.dir, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g escape-time 10\nset -g remain-on-exit on\n")
        self.peer = peer
        self.client = None
        self.client_master = self.fifo = self.fifo_hold = None
        self.out = bytearray()  # what the program wrote to its pane since the pipe started
        self.out_times = []  # (length of out after a read, time of the read)
        self.client_bytes = 0
        try:
            self.open(argv, pipe)
        except BaseException:
            self.close()
            raise

    def open(self, argv, pipe):
        self.tmux("new-session", "-d", "-s", "S", "-x", "80", "-y", "25",
                  "exec " + " ".join(shlex.quote(a) for a in argv))
        self.pid = int(self.tmux("display", "-p", "-t", "S", "#{pane_pid}").strip())
        self.server_pid = int(self.tmux("display", "-p", "#{pid}").strip())
        master, slave = os.openpty()
        self.client_master = master
        set_size(slave, 25, 80)

        def controlling_tty():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, TERM="xterm-256color", LC_ALL="C.UTF-8", LANG="C.UTF-8")
        env.pop("TMUX", None)
        try:
            self.client = subprocess.Popen(
                ["tmux", "-L", self.server, "-f", self.conf, "-u", "attach", "-t", "S"],
                stdin=slave, stdout=slave, stderr=slave, preexec_fn=controlling_tty, env=env)
        finally:
            os.close(slave)
        os.set_blocking(master, False)
        if pipe:
            path = os.path.join(self.dir, "out.fifo")
            os.mkfifo(path)
            self.fifo = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            self.fifo_hold = os.open(path, os.O_WRONLY)  # no end-of-file while cat starts
            self.pipe_path = path
        self.wait_for("the client to attach", lambda: self.tmux("list-clients").strip())

    def tmux(self, *args):
        result = subprocess.run(["tmux", "-L", self.server, "-f", self.conf, "-u", *args],
                                capture_output=True, encoding="utf-8", errors="replace")
        if result.returncode != 0:
            raise Failure("tmux %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def start_pipe(self):
        self.tmux("pipe-pane", "-O", "-t", "S", "exec cat > " + shlex.quote(self.pipe_path))
        self.pump(0.2)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "S")

    def grid(self):
        """The pane's characters as the terminal model keeps them (non-ASCII as 0x7F)."""
        rows = (self.screen().split("\n") + [""] * 25)[:25]
        return [bytearray(ord(ch) if " " <= ch <= "~" else 0x7F for ch in row[:80])
                .ljust(80, b" ") for row in rows]

    def model(self):
        """A terminal model that starts from what the pane shows now."""
        screen = Screen()
        screen.grid = self.grid()
        x, y, wrap, top, bottom = (int(v) for v in self.tmux(
            "display", "-p", "-t", "S", "#{cursor_x} #{cursor_y} #{wrap_flag} "
            "#{scroll_region_upper} #{scroll_region_lower}").split())
        screen.column, screen.row, screen.wrap = x, y, wrap == 1
        screen.top, screen.bottom = top, bottom
        return screen

    def alive(self):
        try:
            os.kill(self.pid, 0)
        except OSError:
            return False
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:  # reaped between the two looks
            return False

    def type(self, data):
        """Bytes typed into the attached client, as from the user's keyboard."""
        os.write(self.client_master, data)

    def pump(self, timeout):
        """Drains the client, the pane output and the peer's master for up to timeout seconds
        (returns after the first batch of reads). The peer echoes what it reads when asked to."""
        fds = [self.client_master]
        if self.fifo is not None:
            fds.append(self.fifo)
        if self.peer is not None:
            fds.append(self.peer.master)
        ready, _, _ = select.select(fds, [], [], max(timeout, 0))
        now = time.monotonic()
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except (BlockingIOError, OSError):
                continue
            if fd == self.fifo:
                self.out += data
                self.out_times.append((len(self.out), now))
            elif fd == self.client_master:
                self.client_bytes += len(data)
            else:
                self.peer.received += len(data)
                if self.peer.echo:
                    os.write(self.peer.master, data)
        return ready

    def pump_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(end - time.monotonic())

    def wait_for(self, what, predicate, deadline=STARTUP):
        end = time.monotonic() + deadline
        while True:
            if self.client is not None:
                self.pump(0.05)
            else:
                time.sleep(0.05)
            value = predicate()
            if value:
                return value
            if time.monotonic() > end:
                raise Failure("timed out waiting for %s; screen:\n%s" % (what, self.screen()))

    def wait_quiet(self, quiet=0.3, limit=20.0):
        """Pumps until neither the pane nor the client has written anything for quiet seconds."""
        end = time.monotonic() + limit
        last = time.monotonic()
        while time.monotonic() < end:
            before = (len(self.out), self.client_bytes)
            self.pump(0.05)
            if (len(self.out), self.client_bytes) != before:
                last = time.monotonic()
            elif time.monotonic() - last >= quiet:
                return

    def wait_exit(self, deadline=STARTUP):
        self.wait_for("the program to end", lambda: not self.alive(), deadline)

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "-f", self.conf, "kill-server"],
                       capture_output=True)
        if self.client is not None:
            try:
                self.client.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.client.kill()
                self.client.wait()
        for fd in (self.client_master, self.fifo, self.fifo_hold):
            if fd is not None:
                os.close(fd)
        shutil.rmtree(self.dir, ignore_errors=True)


# ---------------------------------------------------------------- the programs


class Korvalin:
    """Korvalin receiving by interrupt on line irq, or by polling when irq is 0, with the program
    words in extra besides (an RTS mode: -f1, -f0, -fH)."""

    def __init__(self, binary, irq, extra=()):
        self.binary = binary
        self.irq = irq
        self.extra = list(extra)

    def argv(self, line, trace=None):
        argv = [self.binary, "--line=" + line, "-a300", "-i%x" % self.irq, "-p8N1"] + self.extra
        if trace:
            argv.append("--trace=" + trace)
        return argv

    def start(self, session):
        """Up, switched to 115200 (F2), and past the receiver flush that follows a rate change:
        Alt+1 twice toggles OUT1 off and on, and both show on the status line only once every
        earlier key has been handled."""
        status = lambda: (session.screen().rstrip("\n").split("\n") or [""])[-1]
        session.wait_for("Korvalin's status line", lambda: "Baud" in status())
        session.type(F2)
        session.wait_for("115200 (shown as 0)", lambda: re.search(r"\b0 Baud", status()))
        for on in (False, True):
            session.type(ALT_1)
            session.wait_for("OUT1 toggled", lambda: ("\u250211\u2502" in status()) == on)

    def stop(self, session):
        session.type(ALT_X)
        session.wait_exit()


class Picocom:
    """picocom at 115200 on the line."""

    def argv(self, line, log=None):
        argv = ["picocom", "-b", "115200"]
        if log:
            argv += ["--logfile", log]
        return argv + [line]

    def start(self, session):
        session.wait_for("picocom to be ready", lambda: "Terminal ready" in session.screen())

    def stop(self, session):
        session.type(PICOCOM_EXIT)
        session.wait_exit()


# ---------------------------------------------------------------- measuring


def percentiles(values):
    if not values:
        return None
    values = sorted(values)
    pick = lambda q: values[min(len(values) - 1, int(q * len(values)))]
    return {"p50": pick(0.50), "p99": pick(0.99), "max": values[-1], "n": len(values)}


def stream(session, peer, data):
    """Writes data into the peer's master at RATE bytes/s, a chunk every millisecond (as many
    bytes as are due: a late wake writes more), and pumps everything else in between. Returns
    [(bytes written so far, time)] for every write."""
    writes = []
    sent = 0
    t0 = time.monotonic()
    tick = 1
    while sent < len(data):
        session.pump(t0 + tick * TICK - time.monotonic())
        now = time.monotonic()
        if now < t0 + tick * TICK:
            continue
        tick = int((now - t0) / TICK) + 1
        due = min(len(data), int((now - t0) * RATE))
        if due > sent:
            try:
                sent += os.write(peer.master, data[sent:due])
            except BlockingIOError:
                pass
            writes.append((sent, time.monotonic()))
        if tick % 10 == 0:
            peer.sample_backlog()
    return writes


class Screen:
    """Just enough of a terminal to know which characters stand where: an 80x25 grid with the
    cursor, scroll region, erasing, inserting and deleting, scrolling and auto-wrap. Colours and
    modes other than auto-wrap are ignored; every non-ASCII character fills one cell with 0x7F."""

    TOKEN = re.compile(rb"\x1b\[([0-?]*)[ -/]*([@-~])|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)?"
                       rb"|\x1b[()*+-./].|\x1b(.)|([\x20-\x7e]+)|([\x80-\xff]+)|([\x00-\x1f])",
                       re.S)

    def __init__(self, rows=25, columns=80):
        self.rows, self.columns = rows, columns
        self.grid = [bytearray(b" " * columns) for _ in range(rows)]
        self.dirty = set()
        self.row = self.column = 0
        self.top, self.bottom = 0, rows - 1
        self.wrap = True
        self.pending = False
        self.saved = (0, 0)

    # --- what the tokens do ---

    def put(self, text):
        i = 0
        while i < len(text):
            if self.pending:
                if not self.wrap:  # at the right margin each character replaces the last cell
                    self.grid[self.row][self.columns - 1] = text[-1]
                    self.dirty.add(self.row)
                    return
                self.pending = False
                self.column = 0
                self.linefeed()
            part = text[i:i + self.columns - self.column]
            self.grid[self.row][self.column:self.column + len(part)] = part
            self.dirty.add(self.row)
            i += len(part)
            self.column += len(part)
            if self.column >= self.columns:
                self.column = self.columns - 1
                self.pending = True

    def scroll(self, n, up=True, top=None):
        top = self.top if top is None else top
        n = max(0, min(n, self.bottom - top + 1))
        region = self.grid[top:self.bottom + 1]
        blank = [bytearray(b" " * self.columns) for _ in range(n)]
        region = region[n:] + blank if up else blank + region[:len(region) - n]
        self.grid[top:self.bottom + 1] = region
        self.dirty.update(range(top, self.bottom + 1))

    def linefeed(self):
        if self.row == self.bottom:
            self.scroll(1)
        elif self.row < self.rows - 1:
            self.row += 1

    def erase(self, row, start, end):
        self.grid[row][start:end] = b" " * (end - start)
        self.dirty.add(row)

    def csi(self, params, final):
        private = params.startswith(b"?")
        values = [int(p) if p.isdigit() else 0 for p in params.lstrip(b"?<=>").split(b";")]
        first = values[0] if values else 0
        n = max(first, 1)
        self.pending = False if final not in b"m" else self.pending
        if private:
            if final in b"hl" and 7 in values:
                self.wrap = final == ord("h")
            if final in b"hl" and (1049 in values or 47 in values or 1047 in values):
                for row in range(self.rows):
                    self.erase(row, 0, self.columns)
            return
        if final in b"Hf":
            self.row = min(max(first, 1), self.rows) - 1
            self.column = min(max(values[1] if len(values) > 1 else 1, 1), self.columns) - 1
        elif final == ord("A"):
            self.row = max(self.row - n, 0)
        elif final == ord("B") or final == ord("e"):
            self.row = min(self.row + n, self.rows - 1)
        elif final == ord("C") or final == ord("a"):
            self.column = min(self.column + n, self.columns - 1)
        elif final == ord("D"):
            self.column = max(self.column - n, 0)
        elif final == ord("E"):
            self.row, self.column = min(self.row + n, self.rows - 1), 0
        elif final == ord("F"):
            self.row, self.column = max(self.row - n, 0), 0
        elif final == ord("G") or final == ord("`"):
            self.column = min(n, self.columns) - 1
        elif final == ord("d"):
            self.row = min(n, self.rows) - 1
        elif final == ord("J"):
            rows = {0: range(self.row + 1, self.rows), 1: range(0, self.row)}.get(
                first, range(self.rows))
            if first == 0:
                self.erase(self.row, self.column, self.columns)
            elif first == 1:
                self.erase(self.row, 0, self.column + 1)
            for row in rows:
                self.erase(row, 0, self.columns)
        elif final == ord("K"):
            start, end = {0: (self.column, self.columns), 1: (0, self.column + 1)}.get(
                first, (0, self.columns))
            self.erase(self.row, start, end)
        elif final == ord("X"):
            self.erase(self.row, self.column, min(self.column + n, self.columns))
        elif final == ord("r"):
            top = max(first, 1) - 1
            bottom = (values[1] if len(values) > 1 and values[1] else self.rows) - 1
            if top < bottom < self.rows:
                self.top, self.bottom = top, bottom
                self.row = self.column = 0
        elif final == ord("S"):
            self.scroll(n)
        elif final == ord("T"):
            self.scroll(n, up=False)
        elif final in b"LM" and self.top <= self.row <= self.bottom:
            self.scroll(n, up=final == ord("M"), top=self.row)
        elif final in b"@P":
            line = self.grid[self.row]
            n = min(n, self.columns - self.column)
            if final == ord("@"):
                line[self.column:] = b" " * n + line[self.column:self.columns - n]
            else:
                line[self.column:] = line[self.column + n:] + b" " * n
            self.dirty.add(self.row)
        elif final == ord("s"):
            self.saved = (self.row, self.column)
        elif final == ord("u"):
            self.row, self.column = self.saved

    def control(self, byte):
        if byte == 0x0D:
            self.column = 0
        elif byte in (0x0A, 0x0B, 0x0C):
            self.linefeed()
        elif byte == 0x08:
            self.column = max(self.column - 1, 0)
        elif byte == 0x09:
            self.column = min((self.column // 8 + 1) * 8, self.columns - 1)
        else:
            return
        self.pending = False

    def escape(self, byte):
        self.pending = False
        if byte == ord("D"):
            self.linefeed()
        elif byte == ord("E"):
            self.column = 0
            self.linefeed()
        elif byte == ord("M"):
            if self.row == self.top:
                self.scroll(1, up=False)
            elif self.row > 0:
                self.row -= 1
        elif byte == ord("7"):
            self.saved = (self.row, self.column)
        elif byte == ord("8"):
            self.row, self.column = self.saved
        elif byte == ord("c"):
            self.__init__(self.rows, self.columns)

    def feed(self, data, start, end):
        """Applies data[start:end] and returns where the next read should go on: a sequence
        or a character cut at end waits for the rest; printable text is applied as far as it
        goes."""
        for token in self.TOKEN.finditer(data, start):
            if token.start() >= end:
                return end
            csi_params, csi_final, esc, text, high, ctrl = token.group(1, 2, 3, 4, 5, 6)
            if token.end() > end:
                if text is None:
                    return token.start()
                self.put(data[token.start():end])
                return end
            if text is not None:
                self.put(text)
            elif csi_final is not None:
                self.csi(csi_params, csi_final[0])
            elif high is not None:
                self.put(b"\x7f" * len(high.decode("utf-8", "replace")))
            elif ctrl is not None:
                self.control(ctrl[0])
            elif esc is not None:
                self.escape(esc[0])
        return end


LINE_START = re.compile(rb"([0-9]{%d}) ([A-Za-z])" % DIGITS)
MEASURED = DIGITS + 1  # the line's first letter, after the number and a space


def latencies(screen, out, out_times, writes, data, final):
    """Replays the pane output into the terminal model screen, one read at a time. For each line,
    the time from the peer's write of its first letter (its tenth byte) to the first read after
    which the terminal shows the line's number, a space and that letter in a row. Returns the
    latencies in ms, the number of lines never shown, and the number of rows where the model
    ends up differing from final, what tmux shows (not 0: the figures are not to be trusted)."""
    lines = len(data) // LINE
    first = {}
    out = bytes(out)
    position = 0
    for end, when in out_times:
        if end > position:
            position = screen.feed(out, position, end)
        for row in screen.dirty:
            for match in LINE_START.finditer(screen.grid[row]):
                number = int(match.group(1))
                if number < lines and number not in first and \
                        match.group(2)[0] == FILLER[number % 52]:
                    first[number] = when
        screen.dirty.clear()
    write_ends = [e for e, _ in writes]
    result = {}
    early = []
    for number, seen in first.items():
        index = number * LINE + MEASURED
        written = writes[bisect.bisect_right(write_ends, index)][1]
        if seen < written:
            early.append(number)  # cannot be: the model got it wrong; left out
            continue
        result[number] = (seen - written) * 1000
    differing = sum(1 for a, b in zip(screen.grid, final) if a != b)
    return {"latency": result,
            "never_shown": [n for n in range(lines) if n not in first],
            "early": early,
            "model_rows_differing": differing}


def align(received, sent):
    """Aligns what the program read with what was sent: returns (bytes of the stream missing from
    what was read, bytes read that match nothing). Bytes read before the stream starts (the
    receiver flushes) count as extra only when they look like stream bytes."""
    start = received.find(sent[:16])
    if start < 0:
        start = 0
    received = received[start:]
    i = j = matched = extra = 0
    block = 4096
    while i < len(received) and j < len(sent):
        if received[i:i + block] == sent[j:j + block]:
            n = min(block, len(received) - i, len(sent) - j)
            i += n
            j += n
            matched += n
            continue
        if received[i] == sent[j]:
            i += 1
            j += 1
            matched += 1
            continue
        found = sent.find(received[i:i + 16], j, j + 65536)
        if found < 0:
            i += 1
            extra += 1
        else:
            j = found
    return len(sent) - matched, extra


def trace_reads(path):
    """The values the program read from the card's received-data register, in order."""
    out = bytearray()
    with open(path, "rb") as f:
        for line in f:
            if line.startswith(b"in 0300 "):
                out.append(int(line[8:10], 16))
    return bytes(out)


def run_stream(program, data, name):
    """One measuring run and one counting run of the stream. Returns a dict of figures."""
    mib = len(data) / 1048576
    peer = Peer()
    result = {"case": name}
    try:
        session = Session(name, program.argv(peer.path), peer)
        try:
            program.start(session)
            session.wait_quiet()
            session.start_pipe()
            model = session.model()
            cpu = Cpu({"program": session.pid, "tmux": session.server_pid})
            base = len(session.out)
            cpu.start()
            t0 = time.monotonic()
            peer.backlog = []
            writes = stream(session, peer, data)
            wrote_for = time.monotonic() - t0
            session.wait_quiet()
            cpu.stop()
            result.update({
                "rate": len(data) / wrote_for,
                "cpu_s_per_mib": cpu.ticks["program"] / mib,
                "cpu_exact_s_per_mib": cpu.exact["program"] / mib,
                "tmux_s_per_mib": cpu.ticks["tmux"] / mib,
                "tmux_exact_s_per_mib": cpu.exact["tmux"] / mib,
                "out_per_byte": (len(session.out) - base) / len(data),
                "peak_rss_kib": peak_rss_kib(session.pid),
                "pty_backlog_max": max(peer.backlog, default=0),
                "pty_backlog_p50": (percentiles(peer.backlog) or {}).get("p50", 0),
            })
            shift = [(e - base, t) for e, t in session.out_times if e > base]
            shown = latencies(model, session.out[base:], shift, writes, data, session.grid())
            lat = shown["latency"]
            result["latency_ms"] = percentiles(list(lat.values()))
            # The median in each tenth of the stream: a lag that builds up shows here.
            lines = len(data) // LINE
            result["latency_p50_by_tenth_ms"] = [
                (percentiles([v for n, v in lat.items() if n * 10 // lines == tenth]) or {})
                .get("p50") for tenth in range(10)]
            result["lines_never_shown"] = len(shown["never_shown"])
            result["never_shown_first"] = shown["never_shown"][:20]
            result["lines_misread"] = len(shown["early"])
            result["model_rows_differing"] = shown["model_rows_differing"]
            program.stop(session)
        finally:
            session.close()

        # The counting run: the same stream, what the program read written down by the program.
        record = tempfile.mkdtemp(prefix="korvalin-compare-")
        try:
            path = os.path.join(record, "read.log")
            if isinstance(program, Korvalin):
                argv = program.argv(peer.path, trace=path)
            else:
                argv = program.argv(peer.path, log=path)
            session = Session(name + "-count", argv, peer, pipe=False)
            try:
                program.start(session)
                session.wait_quiet()
                stream(session, peer, data)
                session.wait_quiet()
                program.stop(session)
            finally:
                session.close()
            if isinstance(program, Korvalin):
                received = trace_reads(path)
            else:
                with open(path, "rb") as f:
                    received = f.read()
            lost, extra = align(received, data)
            result["lost"] = lost
            result["extra"] = extra
        finally:
            shutil.rmtree(record, ignore_errors=True)
    finally:
        peer.close()
    return result


def run_idle(program, seconds, name):
    peer = Peer()
    try:
        session = Session(name, program.argv(peer.path), peer, pipe=False)
        try:
            program.start(session)
            session.wait_quiet()
            cpu = Cpu({"program": session.pid, "tmux": session.server_pid})
            cpu.start()
            session.pump_for(seconds)
            cpu.stop()
            program.stop(session)
            return {"case": name, "cpu_pct": 100 * cpu.exact["program"] / cpu.wall,
                    "tmux_pct": 100 * cpu.exact["tmux"] / cpu.wall,
                    "peak_rss_kib": None}
        finally:
            session.close()
    finally:
        peer.close()


def run_alt_u(korvalin, seconds, name):
    """Alt+U on the loopback plug at 115200: CPU of one core while 0x55 goes round."""
    session = Session(name, korvalin.argv("loopback"))
    try:
        korvalin.start(session)
        session.wait_quiet()
        session.start_pipe()
        session.type(ALT_U)
        session.pump_for(1.0)  # under way
        base = len(session.out)
        cpu = Cpu({"program": session.pid, "tmux": session.server_pid})
        cpu.start()
        session.pump_for(seconds)
        cpu.stop()
        shown = session.out[base:].count(b"U")
        session.type(b" ")
        session.wait_quiet()
        if shown == 0:
            raise Failure("Alt+U: no 0x55 reached the screen; screen:\n" + session.screen())
        korvalin.stop(session)
        return {"case": name, "cpu_pct": 100 * cpu.exact["program"] / cpu.wall,
                "tmux_pct": 100 * cpu.exact["tmux"] / cpu.wall,
                "out_bytes_per_s": (len(session.out) - base) / cpu.wall}
    finally:
        session.close()


# ---------------------------------------------------------------- a TCP peer's pace


TCP_PACES = ("paced", "flood", "one-byte")


def tcp_peer(conn, pace, data):
    """The far side of the TCP line, in a child process until it is killed: "paced" writes
    RATE bytes/s a millisecond at a time, as the pseudo-terminal stream does; "flood" writes
    64 KiB at a time as fast as the socket takes them; "one-byte" sends one byte per send()
    with TCP_NODELAY (a segment each), as fast as the socket takes them."""
    import socket
    conn.setblocking(True)
    if pace == "one-byte":
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sent = 0
    t0 = time.monotonic()
    size = len(data)
    view = memoryview(data + data[:65536])
    while True:
        at = sent % size
        if pace == "flood":
            sent += conn.send(view[at:at + 65536])
        elif pace == "one-byte":
            sent += conn.send(view[at:at + 1])
        else:
            time.sleep(TICK)
            due = int((time.monotonic() - t0) * RATE)
            while sent < due:
                at = sent % size
                sent += conn.send(view[at:at + min(due - sent, 65536)])


def run_tcp(korvalin, pace, seconds, data, name):
    """Korvalin on a TCP line whose peer writes at the given pace (see tcp_peer): the program's
    CPU per second while the stream runs, once the socket buffers have filled."""
    import socket
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    child = None
    try:
        session = Session(name, korvalin.argv("tcp:127.0.0.1:%d" % port), pipe=False)
        try:
            listener.settimeout(STARTUP)
            conn, _ = listener.accept()
            korvalin.start(session)
            session.wait_quiet()
            child = os.fork()
            if child == 0:
                try:
                    tcp_peer(conn, pace, data)
                finally:
                    os._exit(0)
            conn.close()
            session.pump_for(1.0)  # under way, the buffers on both sides filled
            cpu = Cpu({"program": session.pid, "tmux": session.server_pid})
            cpu.start()
            session.pump_for(seconds)
            cpu.stop()
            if not session.alive():
                raise Failure("Korvalin ended during the %s TCP stream" % pace)
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            child = None
            korvalin.stop(session)
            return {"case": name, "pace": pace,
                    "tcp_cpu_pct": 100 * cpu.exact["program"] / cpu.wall,
                    "tcp_tmux_pct": 100 * cpu.exact["tmux"] / cpu.wall}
        finally:
            session.close()
    finally:
        if child:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
        listener.close()


def report_tcp(results):
    """The TCP cases beside each other: CPU % of a core, and each as a ratio of the paced one."""
    tcp = [r for r in results if "pace" in r]
    if not tcp:
        return
    paced = next((r for r in tcp if r["pace"] == "paced"), None)
    print()
    print("Korvalin on a TCP line at 115200 bit/s (interrupt), by the peer's pace")
    rows = [("case", "own CPU % of a core", "tmux CPU %", "own / paced")]
    for r in tcp:
        rows.append((r["case"], fmt(r["tcp_cpu_pct"], 3), fmt(r["tcp_tmux_pct"], 3),
                     fmt(ratio(r["tcp_cpu_pct"], paced["tcp_cpu_pct"] if paced else None))))
    table(rows)


class Glyphs:
    """Follows the pane output: printable characters with the foreground colour they were drawn
    in (the SGR code, or None before any)."""

    def __init__(self):
        self.state = "text"
        self.params = b""
        self.fg = None

    def feed(self, data):
        found = []
        for byte in data:
            if self.state == "esc":
                self.state = "csi" if byte == 0x5B else "text"
                self.params = b""
            elif self.state == "csi":
                if 0x40 <= byte <= 0x7E:
                    self.state = "text"
                    if byte == 0x6D:
                        self.sgr()
                else:
                    self.params += bytes([byte])
            elif byte == 0x1B:
                self.state = "esc"
            elif 0x20 < byte < 0x7F:
                found.append((chr(byte), self.fg))
        return found

    def sgr(self):
        for p in (self.params or b"0").split(b";"):
            n = int(p) if p.isdigit() else 0
            if n == 0 or n == 39:
                self.fg = None
            elif 30 <= n <= 37 or 90 <= n <= 97:
                self.fg = n


def run_echo(program, line, keys, name):
    """Keys typed into the tmux client one at a time; the time until each shows in the pane
    output (for Korvalin: in the received colour, yellow, as it draws a typed key in green)."""
    colour = 93 if isinstance(program, Korvalin) else None
    peer = Peer() if line == "pty" else None
    try:
        session = Session(name, program.argv(peer.path if peer else line), peer)
        try:
            program.start(session)
            session.wait_quiet()
            session.start_pipe()
            session.wait_quiet()
            if peer:
                peer.echo = True
            glyphs = Glyphs()
            glyphs.feed(session.out)
            seen = len(session.out)
            result = []
            missed = 0
            rng = random.Random(9)
            for k in range(keys):
                key = "abcdefghijklmnopqrstuvwxyz"[k % 26]
                session.pump_for(rng.uniform(0.03, 0.08))
                glyphs.feed(session.out[seen:])
                seen = len(session.out)
                t0 = time.monotonic()
                session.type(key.encode())
                end = t0 + 1.0
                hit = None
                while hit is None and time.monotonic() < end:
                    session.pump(end - time.monotonic())
                    for char, fg in glyphs.feed(session.out[seen:]):
                        if char == key and (colour is None or fg == colour):
                            hit = session.out_times[-1][1]
                            break
                    seen = len(session.out)
                if hit is None:
                    missed += 1
                else:
                    result.append((hit - t0) * 1000)
            program.stop(session)
            return {"case": name, "latency_ms": percentiles(result), "missed": missed}
        finally:
            session.close()
    finally:
        if peer:
            peer.close()


# ---------------------------------------------------------------- through ser2net (RFC 2217)


def ser2net_fixture():
    """The end-to-end tests' ser2net fixture (tests/e2e/ser2net_fixture.py)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
    import ser2net_fixture as fixture
    return fixture


class KorvalinViaSer2net(Korvalin):
    """Korvalin whose line reaches the pseudo-terminal through ser2net: argv(SLAVE) starts
    ser2net serving SLAVE (once for each SLAVE) and gives Korvalin --line=SCHEME:127.0.0.1:PORT
    on the accepter for SCHEME (rfc2217: Telnet with COM-PORT-OPTION, so F2 sets the device to
    115200 through ser2net; tcp: raw TCP)."""

    def __init__(self, binary, irq, extra=(), scheme="rfc2217"):
        super().__init__(binary, irq, extra)
        self.scheme = scheme
        self.servers = {}

    def check_usable(self):
        fixture = ser2net_fixture()
        why = fixture.missing()
        if why:
            raise Failure(why)
        if self.scheme != "tcp":
            result = subprocess.run([self.binary, "--help"], capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL)
            if not re.search(r"\b%s:" % self.scheme, result.stdout):
                raise Failure("this korvalin has no %s: line" % self.scheme)

    def argv(self, line, trace=None):
        server = self.servers.get(line)
        if server is None:
            server = self.servers[line] = ser2net_fixture().Ser2net(device=line)
        accepter = "raw" if self.scheme == "tcp" else self.scheme
        return super().argv("%s:127.0.0.1:%d" % (self.scheme, server.ports[accepter]), trace)

    def server_pids(self):
        return [s.proc.pid for s in self.servers.values() if s.proc is not None]

    def close(self):
        for server in self.servers.values():
            server.close()
        self.servers = {}


def run_stream_via_ser2net(korvalin, data, name):
    """run_stream with Korvalin reaching the same pseudo-terminal through ser2net."""
    korvalin.check_usable()
    try:
        return run_stream(korvalin, data, name)
    finally:
        korvalin.close()


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def run_flood(korvalin, seconds, name):
    """The device side written as fast as the pseudo-terminal takes it for `seconds`, Korvalin at
    115200 on the pty directly or through ser2net: the bytes the device side took in all and in
    the last second (held back, about what the card takes: 11,520 a second), Korvalin's largest
    RSS in the first and the last second and its peak (VmHWM), and ser2net's peak."""
    via = isinstance(korvalin, KorvalinViaSer2net)
    if via:
        korvalin.check_usable()
    peer = Peer()
    try:
        session = Session(name, korvalin.argv(peer.path), peer, pipe=False)
        try:
            korvalin.start(session)
            session.wait_quiet()
            block = bytes(range(256)) * 256
            taken = 0
            samples = []  # (seconds into the flood, RSS KiB)
            taken_at = []  # (seconds into the flood, bytes taken so far)
            t0 = time.monotonic()
            sample_at = t0
            while True:
                now = time.monotonic()
                if now - t0 >= seconds:
                    break
                if now >= sample_at:
                    samples.append((now - t0, rss_kib(session.pid)))
                    taken_at.append((now - t0, taken))
                    sample_at += 0.1
                try:
                    taken += os.write(peer.master, block)
                except BlockingIOError:
                    session.pump(0.005)
                else:
                    session.pump(0)
            if not session.alive():
                raise Failure("Korvalin ended under the flood")
            last_second = taken - max(n for t, n in taken_at if t < seconds - 1.0)
            first = max(r for t, r in samples if t < 1.0)
            last = max(r for t, r in samples if t >= seconds - 1.0)
            servers = korvalin.server_pids() if via else []
            result = {"case": name, "flood_seconds": seconds, "flood_taken": taken,
                      "flood_taken_last_second": last_second,
                      "flood_rss_first_kib": first, "flood_rss_last_kib": last,
                      "peak_rss_kib": peak_rss_kib(session.pid),
                      "ser2net_peak_rss_kib": peak_rss_kib(servers[0]) if servers else None}
            korvalin.stop(session)
            return result
        finally:
            session.close()
    finally:
        if via:
            korvalin.close()
        peer.close()


def report_ser2net(results):
    """The stream through ser2net as ratios of the same stream on the pty, and the floods."""
    by = {r["case"]: r for r in results}
    pty, via = by.get("Korvalin interrupt"), by.get("Korvalin rfc2217 interrupt")
    if pty and via:
        print()
        rows = [("rfc2217 via ser2net / pty", "own CPU", "(exact)", "tmux CPU", "out/in",
                 "peak RSS", "p50", "p99")]
        lat = lambda r, q: (r["latency_ms"] or {}).get(q)
        rows.append(("Korvalin interrupt", fmt(ratio(via["cpu_s_per_mib"], pty["cpu_s_per_mib"])),
                     fmt(ratio(via["cpu_exact_s_per_mib"], pty["cpu_exact_s_per_mib"])),
                     fmt(ratio(via["tmux_s_per_mib"], pty["tmux_s_per_mib"])),
                     fmt(ratio(via["out_per_byte"], pty["out_per_byte"])),
                     fmt(ratio(via["peak_rss_kib"], pty["peak_rss_kib"])),
                     fmt(ratio(lat(via, "p50"), lat(pty, "p50"))),
                     fmt(ratio(lat(via, "p99"), lat(pty, "p99")))))
        table(rows)
    floods = [r for r in results if "flood_taken" in r]
    if floods:
        print()
        print("The device side written as fast as it takes bytes; Korvalin at 115200 bit/s")
        rows = [("flood", "seconds", "taken KiB", "in the last s B", "RSS 1st s KiB",
                 "RSS last s KiB", "peak RSS KiB", "ser2net peak KiB")]
        for r in floods:
            rows.append((r["case"], fmt(r["flood_seconds"], 0), fmt(r["flood_taken"] // 1024),
                         fmt(r["flood_taken_last_second"]),
                         fmt(r["flood_rss_first_kib"]), fmt(r["flood_rss_last_kib"]),
                         fmt(r["peak_rss_kib"]), fmt(r["ser2net_peak_rss_kib"])))
        table(rows)


# ---------------------------------------------------------------- report


def fmt(value, digits=2):
    if value is None:
        return "-"
    if isinstance(value, int):
        return str(value)
    return ("%%.%df" % digits) % value


def ratio(a, b):
    return None if a is None or not b else a / b


def report(results, kib):
    streams = [r for r in results if "cpu_s_per_mib" in r]
    if streams:
        print()
        print("Stream of %d KiB at %d bytes/s (115200 bit/s) into a pseudo-terminal, "
              "80x25 tmux pane" % (kib, RATE))
        head = ("case", "rate B/s", "own CPU s/MiB", "(exact)", "tmux s/MiB", "(exact)",
                "out/in", "peak RSS KiB", "lost", "extra", "p50/p99/max ms", "unshown", "model",
                "unread p50/max B")
        rows = [head]
        for r in streams:
            lat = r.get("latency_ms") or {}
            rows.append((r["case"], fmt(r["rate"], 0), fmt(r["cpu_s_per_mib"]),
                         fmt(r["cpu_exact_s_per_mib"]), fmt(r["tmux_s_per_mib"]),
                         fmt(r["tmux_exact_s_per_mib"]), fmt(r["out_per_byte"]),
                         fmt(r["peak_rss_kib"]), fmt(r.get("lost")), fmt(r.get("extra")),
                         "%s/%s/%s" % (fmt(lat.get("p50"), 1), fmt(lat.get("p99"), 1),
                                       fmt(lat.get("max"), 1)),
                         fmt(r["lines_never_shown"]),
                         "ok" if r["model_rows_differing"] == 0 and not r["lines_misread"]
                         else "%d rows off" % r["model_rows_differing"],
                         "%d/%d" % (r["pty_backlog_p50"], r["pty_backlog_max"])))
        table(rows)
        if any(r["model_rows_differing"] or r["lines_misread"] for r in streams):
            print("(model: the terminal model replaying the pane output ended up differing from "
                  "what tmux shows, or showed a line before it was sent; the latencies of that "
                  "case are not to be trusted)")
        for r in streams:
            if r["lines_never_shown"]:
                print("%s: lines not on the terminal after any read of the pane output (more "
                      "than a window of lines between two frames, or two frames in one read): %s%s"
                      % (r["case"], " ".join(map(str, r["never_shown_first"])),
                         " ..." if r["lines_never_shown"] > len(r["never_shown_first"]) else ""))
        print()
        rows = [("p50 ms by tenth of the stream",) + tuple(str(n + 1) for n in range(10))]
        for r in streams:
            rows.append((r["case"],) + tuple(fmt(v, 1) for v in r["latency_p50_by_tenth_ms"]))
        table(rows)

    by = {r["case"]: r for r in results}
    others = [r for r in results if "cpu_pct" in r]
    if others:
        print()
        idle_p = by.get("idle picocom")
        rows = [("case", "own CPU % of a core", "tmux CPU %", "own / picocom idle")]
        for r in others:
            versus = ""
            if r["case"].startswith("idle Korvalin") and idle_p:
                versus = fmt(ratio(r["cpu_pct"], idle_p["cpu_pct"])) if idle_p["cpu_pct"] \
                    else "(picocom 0)"
            rows.append((r["case"], fmt(r["cpu_pct"], 3), fmt(r["tmux_pct"], 3), versus))
        table(rows)

    echoes = [r for r in results if "missed" in r]
    if echoes:
        print()
        rows = [("typed key to echo", "p50 ms", "p99 ms", "max ms", "keys", "missed")]
        for r in echoes:
            lat = r["latency_ms"] or {}
            rows.append((r["case"], fmt(lat.get("p50"), 1), fmt(lat.get("p99"), 1),
                         fmt(lat.get("max"), 1), fmt(lat.get("n")), fmt(r["missed"])))
        table(rows)

    pico = by.get("picocom")
    if pico and len(streams) > 1:
        print()
        rows = [("Korvalin / picocom", "own CPU", "(exact)", "own+tmux CPU", "(exact)", "out/in",
                 "peak RSS", "p99")]
        both = lambda r, key1, key2: r[key1] + r[key2]
        p99 = lambda r: (r["latency_ms"] or {}).get("p99")
        for r in streams:
            if r is pico:
                continue
            rows.append((r["case"],
                         fmt(ratio(r["cpu_s_per_mib"], pico["cpu_s_per_mib"])),
                         fmt(ratio(r["cpu_exact_s_per_mib"], pico["cpu_exact_s_per_mib"])),
                         fmt(ratio(both(r, "cpu_s_per_mib", "tmux_s_per_mib"),
                                   both(pico, "cpu_s_per_mib", "tmux_s_per_mib"))),
                         fmt(ratio(both(r, "cpu_exact_s_per_mib", "tmux_exact_s_per_mib"),
                                   both(pico, "cpu_exact_s_per_mib", "tmux_exact_s_per_mib"))),
                         fmt(ratio(r["out_per_byte"], pico["out_per_byte"])),
                         fmt(ratio(r["peak_rss_kib"], pico["peak_rss_kib"])),
                         fmt(ratio(p99(r), p99(pico)))))
        table(rows)


def table(rows):
    widths = [max(len(str(r[i])) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(r, widths))))
        if n == 0:
            print("  ".join("-" * w for w in widths))
    sys.stdout.flush()


CASES = ("interrupt", "polling", "picocom", "rfc2217", "idle", "altu", "echo", "flood", "tcp")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("korvalin", help="path to the korvalin binary")
    parser.add_argument("--kib", type=int, default=128, help="KiB streamed per case (128)")
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="seconds measured for idle and Alt+U (10)")
    parser.add_argument("--keys", type=int, default=50, help="keys typed per echo case (50)")
    parser.add_argument("--only", default=",".join(CASES),
                        help="comma-separated subset of: " + ", ".join(CASES))
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--korvalin-words", default="",
                        help="more program words for Korvalin, blank-separated (e.g. -fH)")
    args = parser.parse_args()
    binary = os.path.abspath(args.korvalin)
    if not os.access(binary, os.X_OK):
        parser.error("not an executable: " + binary)
    for tool in ("tmux", "picocom"):
        if shutil.which(tool) is None:
            parser.error(tool + " is not installed")
    only = set(args.only.split(","))
    unknown = only - set(CASES)
    if unknown or args.kib < 1 or args.seconds <= 0 or args.keys < 1:
        parser.error("bad arguments" + (": unknown case " + ", ".join(sorted(unknown))
                                        if unknown else ""))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    data = stream_bytes(args.kib)
    extra = args.korvalin_words.split()
    interrupt, polling, pico = Korvalin(binary, 5, extra), Korvalin(binary, 0, extra), Picocom()
    plan = []  # (name, function, arguments before the name)
    if "interrupt" in only:
        plan.append(("Korvalin interrupt", run_stream, (interrupt, data)))
    if "polling" in only:
        plan.append(("Korvalin polling", run_stream, (polling, data)))
    if "picocom" in only:
        plan.append(("picocom", run_stream, (pico, data)))
    if "rfc2217" in only:
        via = KorvalinViaSer2net(binary, 5, extra)
        plan.append(("Korvalin rfc2217 interrupt", run_stream_via_ser2net, (via, data)))
    if "idle" in only:
        plan.append(("idle Korvalin interrupt", run_idle, (interrupt, args.seconds)))
        plan.append(("idle Korvalin polling", run_idle, (polling, args.seconds)))
        plan.append(("idle picocom", run_idle, (pico, args.seconds)))
    if "altu" in only:
        plan.append(("Alt+U loopback interrupt", run_alt_u, (interrupt, args.seconds)))
        plan.append(("Alt+U loopback polling", run_alt_u, (polling, args.seconds)))
    if "echo" in only:
        # Korvalin draws a typed key in green and what the line brings in yellow (SGR 93).
        plan.append(("Korvalin loopback interrupt", run_echo, (interrupt, "loopback", args.keys)))
        plan.append(("Korvalin loopback polling", run_echo, (polling, "loopback", args.keys)))
        plan.append(("Korvalin pty echo interrupt", run_echo, (interrupt, "pty", args.keys)))
        plan.append(("picocom pty echo", run_echo, (pico, "pty", args.keys)))
    if "flood" in only:
        plan.append(("Korvalin pty", run_flood, (interrupt, args.seconds)))
        plan.append(("Korvalin rfc2217", run_flood, (KorvalinViaSer2net(binary, 5, extra),
                                                      args.seconds)))
    if "tcp" in only:
        for pace in TCP_PACES:
            plan.append(("TCP " + pace, run_tcp, (interrupt, pace, args.seconds, data)))
    results = []
    status = 0
    load = os.getloadavg()[0]
    for name, function, arguments in plan:
        print("compare: %s ..." % name, file=sys.stderr, flush=True)
        try:
            results.append(function(*arguments, name))
        except Failure as failure:
            status = 1
            print("compare: %s FAILED: %s" % (name, failure), file=sys.stderr, flush=True)
    report(results, args.kib)
    report_ser2net(results)
    report_tcp(results)
    print("\nkorvalin: %s; load average (1 min) %.1f before, %.1f after; %d CPUs"
          % (binary, load, os.getloadavg()[0], os.cpu_count()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"kib": args.kib, "results": results}, f, indent=1)
    return status


if __name__ == "__main__":
    sys.exit(main())
