"""Korvalin's bare-metal kernel on QEMU's PC, headless: the card as an isa-serial whose connector
is a unix socket this side holds, the screen read from text memory through QMP, the exit code
through isa-debug-exit.

Standard library only."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback

TEXT_MEMORY = 0xB8000
COLUMNS = 80
ROWS = 25
DEBUG_EXIT_PORT = 0xF4  # where the kernel writes its exit code
MOUSE_STEP = 127  # counts of motion one PS/2 packet from QEMU carries on an axis


def qemu_binary():
    return shutil.which("qemu-system-i386")


def decode_exit_status(status):
    """QEMU's exit status with isa-debug-exit: (code << 1) | 1. None for any other ending."""
    if status is not None and status > 0 and status & 1:
        return status >> 1
    return None


class Screen:
    """Text memory as 25 rows of (character, attribute) cells."""

    def __init__(self, data):
        self.data = data

    def char(self, row, column):
        return self.data[(row * COLUMNS + column) * 2]

    def attribute(self, row, column):
        return self.data[(row * COLUMNS + column) * 2 + 1]

    def row_text(self, row):
        """Row 0..24 as text, code page 437 beyond ASCII shown as '.'."""
        codes = (self.char(row, column) for column in range(COLUMNS))
        return "".join(chr(code) if 0x20 <= code < 0x7F else "." for code in codes)

    def text(self):
        return "\n".join(self.row_text(row) for row in range(ROWS))


TTY_RATES = (50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600,
             115200)


def tty_rate(rate):
    """The rate QEMU gives a tty back-end (-chardev serial) for the rate a UART's divisor sets:
    the first of termios's rates at least ten elevenths of it, so 14400 becomes 19200."""
    return next((r for r in TTY_RATES if rate * 10 // 11 <= r), TTY_RATES[-1])


def send_paced(send, data, rate, chunk=16):
    """Hands data to send as a device at rate bit/s would, chunk bytes (a FIFO's worth) at a time:
    QEMU's card takes bytes as fast as they are read, so a burst far longer than the program's
    receive buffer could overrun it there, as it never would on a real line."""
    for start in range(0, len(data), chunk):
        piece = data[start:start + chunk]
        send(piece)
        time.sleep(len(piece) * 10 / rate)


class QemuPc:
    """One boot of the kernel. args: the program's command line. card_irq: the isa-serial's line
    (9 for a card on bus line 2). cdrom: a bootable image to start from instead (the firmware
    boots it, and its loader the kernel; kernel and args are then unused); disk: the same from
    the first hard disk (written to only in a throwaway overlay). console: a UART at
    COM1 whose connector is a unix socket this side holds too. Use as a context manager; the
    emulator is killed on exit."""

    def __init__(self, kernel, args="", card_base=0x300, card_irq=5, cdrom=None, disk=None, console=False):
        self.kernel = kernel
        self.args = args
        self.card_base = card_base
        self.card_irq = card_irq
        self.cdrom = cdrom
        self.disk = disk
        self.with_console = console
        self.console = None
        self.console_output = bytearray()  # all COM1 sent, read as it comes
        self.console_taken = 0
        self.console_lock = threading.Lock()
        self.console_reader = None
        self.folder = tempfile.mkdtemp(prefix="korvalin-pc-")
        self.process = None
        self.qmp = None
        self.qmp_buffer = b""
        self.line = None
        self.started_at = None

    def command(self):
        line_socket = os.path.join(self.folder, "line.sock")
        qmp_socket = os.path.join(self.folder, "qmp.sock")
        if self.cdrom is not None:
            boot = ["-cdrom", self.cdrom, "-boot", "d"]
        elif self.disk is not None:
            boot = ["-drive", "file=%s,format=raw,if=ide,index=0,snapshot=on" % self.disk, "-boot", "c"]
        else:
            boot = ["-kernel", self.kernel, "-append", self.args]
        console = []
        if self.with_console:
            console = ["-chardev", "socket,id=console,path=%s,server=on,wait=off"
                       % os.path.join(self.folder, "console.sock"),
                       "-device", "isa-serial,iobase=0x3f8,irq=4,chardev=console"]
        return [
            qemu_binary(), "-nodefaults", "-machine", "isapc", "-accel", "tcg", "-vga", "std",
            "-display", "none", "-no-reboot", "-net", "none", *boot, *console,
            "-chardev", "socket,id=line,path=%s,server=on,wait=off" % line_socket,
            "-device", "isa-serial,iobase=0x%x,irq=%d,chardev=line" % (self.card_base, self.card_irq),
            "-device", "isa-debug-exit,iobase=0x%x,iosize=0x04" % DEBUG_EXIT_PORT,
            "-qmp", "unix:%s,server=on,wait=off" % qmp_socket,
        ]

    def __enter__(self):
        self.started_at = time.monotonic()
        self.process = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.qmp = self._connect("qmp.sock")
        self._qmp_read()  # the greeting
        self.qmp_call("qmp_capabilities")
        self.line = self._connect("line.sock")
        self.line.setblocking(False)
        if self.with_console:
            # Read without pause: QEMU's UART sends to a socket that is not being read only a
            # little at a time, and a loader that waits on it would crawl.
            self.console = self._connect("console.sock")
            self.console_reader = threading.Thread(target=self._read_console, daemon=True)
            self.console_reader.start()
        return self

    def _read_console(self):
        while True:
            try:
                chunk = self.console.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.console_lock:
                self.console_output += chunk

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        for sock in (self.qmp, self.line, self.console):
            if sock is not None:
                if sock is self.console:
                    try:
                        sock.shutdown(socket.SHUT_RDWR)  # ends the reader's recv
                    except OSError:
                        pass  # QEMU has closed it already
                sock.close()
        if self.console_reader is not None:
            self.console_reader.join(timeout=5)
        self.qmp = self.line = self.console = self.console_reader = None
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _connect(self, name, deadline=10.0):
        path = os.path.join(self.folder, name)
        end = time.monotonic() + deadline
        while True:
            if self.process.poll() is not None:
                output = self.process.stdout.read().decode(errors="replace")
                raise RuntimeError("qemu ended (status %s): %s" % (self.process.returncode, output))
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(path)
                return sock
            except OSError:
                sock.close()
                if time.monotonic() > end:
                    raise
                time.sleep(0.02)

    def _qmp_read(self):
        while b"\n" not in self.qmp_buffer:
            chunk = self.qmp.recv(65536)
            if not chunk:
                raise RuntimeError("QMP closed")
            self.qmp_buffer += chunk
        line, self.qmp_buffer = self.qmp_buffer.split(b"\n", 1)
        return json.loads(line)

    def qmp_call(self, name, **arguments):
        request = {"execute": name}
        if arguments:
            request["arguments"] = arguments
        self.qmp.sendall(json.dumps(request).encode() + b"\n")
        while True:
            reply = self._qmp_read()
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError("QMP %s: %s" % (name, reply["error"]))
            # anything else is an event

    def monitor(self, command_line):
        """A human monitor command (for instance 'sendkey alt-x')."""
        return self.qmp_call("human-monitor-command", **{"command-line": command_line})

    def screen(self):
        path = os.path.join(self.folder, "screen.bin")
        self.qmp_call("pmemsave", val=TEXT_MEMORY, size=COLUMNS * ROWS * 2, filename=path)
        with open(path, "rb") as f:
            return Screen(f.read())

    @staticmethod
    def _send(sock, data):
        sock.setblocking(True)
        sock.sendall(data)
        sock.setblocking(False)

    @staticmethod
    def _received(sock):
        try:
            return sock.recv(65536)
        except BlockingIOError:
            return b""

    def send(self, data):
        """Bytes into the card's connector."""
        self._send(self.line, data)

    def send_at_rate(self, data, rate, chunk=16):
        """Bytes into the card's connector as a device at rate bit/s sends them (see send_paced)."""
        send_paced(self.send, data, rate, chunk)

    def received(self):
        """What the card sent out since last asked."""
        return self._received(self.line)

    def console_send(self, data):
        """Bytes typed on the terminal at COM1."""
        self.console.sendall(data)

    def console_sent(self):
        """All COM1 has sent to its terminal."""
        with self.console_lock:
            return bytes(self.console_output)

    def console_received(self):
        """What COM1 sent to its terminal since last asked."""
        with self.console_lock:
            new = bytes(self.console_output[self.console_taken:])
            self.console_taken = len(self.console_output)
        return new

    def mouse_move(self, dx, dy=0):
        """Moves QEMU's PS/2 mouse dx counts right and dy down, at most MOUSE_STEP a command. One
        command is one packet then: QEMU splits a longer move into packets of at most 127 counts
        but queues only as many as its 16-byte mouse queue holds, and the rest waits until the
        next mouse event."""
        while dx or dy:
            step_x = max(-MOUSE_STEP, min(MOUSE_STEP, dx))
            step_y = max(-MOUSE_STEP, min(MOUSE_STEP, dy))
            self.monitor("mouse_move %d %d" % (step_x, step_y))
            dx -= step_x
            dy -= step_y

    def mouse_buttons(self, buttons):
        """The buttons of QEMU's PS/2 mouse held from now on: bit 0 left, 1 right, 2 middle."""
        self.monitor("mouse_button %d" % buttons)

    def wait_exit(self, deadline=10.0):
        """The program's exit code, or None when QEMU ended some other way."""
        status = self.process.wait(timeout=deadline)
        return decode_exit_status(status)


def run_cases(cases, args, skip_reason=None, expected=()):
    """Runs each case as case(*args) and prints a line for it: "ok NAME (S s)", or "FAIL NAME" and
    why (the message of an expected failure, a traceback for anything else); then the time taken
    and, last, "N passed, N failed" (", N skipped" when some were). With skip_reason every case is
    skipped, saying why; a case with a true attribute pending is skipped alone, that being why.
    Returns the exit status: 1 when a case failed."""
    if skip_reason:
        for case in cases:
            print("skip %s: %s" % (case.__name__, skip_reason))
        print("0 passed, 0 failed, %d skipped" % len(cases))
        return 0
    passed = failed = skipped = 0
    begun_all = time.monotonic()
    for case in cases:
        if getattr(case, "pending", None):
            skipped += 1
            print("skip %s: %s" % (case.__name__, case.pending))
            continue
        begun = time.monotonic()
        try:
            case(*args)
        except expected as failure:
            failed += 1
            print("FAIL %s\n  %s" % (case.__name__, str(failure).replace("\n", "\n  ")))
        except Exception:
            failed += 1
            print("FAIL %s\n  %s" % (case.__name__, traceback.format_exc().replace("\n", "\n  ")))
        else:
            passed += 1
            print("ok   %s (%.1f s)" % (case.__name__, time.monotonic() - begun))
        sys.stdout.flush()
    print("%d cases in %.1f s" % (len(cases), time.monotonic() - begun_all))
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    return 1 if failed else 0
