"""A Linux guest on QEMU's PC (qemu-system-x86_64, TCG), booted once, in which korvalin drives a
real kernel serial driver: the guest's 8250 driver on QEMU's 16550s.

The three UARTs, all at the PC's standard addresses (the kernel finds them through ACPI):
- ttyS0 (0x3F8, IRQ 4): korvalin's terminal. QEMU runs in a tmux pane whose terminal is this
  UART's back-end, so keys are typed and the screen read as in the end-to-end tests.
- ttyS1 (0x2F8, IRQ 3): the line under test. Its chardev is a unix socket held here: what
  korvalin sends arrives here, and what is sent here reaches korvalin.
- ttyS2 (0x3E8, IRQ 7, off the shared IRQ 4: QEMU's ISA line is the last writer's, so two of its
  UARTs cannot share one; and off IRQ 5, an add-in card's): the kernel's console and the command
  port of init.sh.
A guest may have more devices (Guest's devices), such as a card for korvalin to drive itself.

QEMU traces its 16550s' register writes (serial_write) and the rate and frame it derives from them
(serial_update_parameters) to a log: its own view of the chip. The trace does not say which UART
a write went to. ttyS0's and ttyS2's chips are set to ten times the standard clock, so the rate
QEMU derives for them (96000, 1152000) is one no line can have; and both stay open from boot on,
so their modem-control registers are not written again: after boot every MCR write is the line's.

Standard library only (and tmux)."""

import os
import re
import shutil
import socket
import tempfile
import threading
import time

import harness

LINE_CLOCK = 115200         # the line's chip: a PC UART's standard clock, as rate = clock / divisor
OTHER_CLOCK = 10 * LINE_CLOCK  # ttyS0's and ttyS2's, so that their traced rates stand apart
BOOT_DEADLINE = 180.0       # seconds from QEMU's start to init's first word (TCG, a busy machine)
ANSWER_DEADLINE = 60.0      # seconds for one command's answer on the command port

MCR, LCR, THR = 4, 3, 0
LCR_BREAK = 0x40
LCR_DLAB = 0x80
MCR_DTR = 0x01
MCR_RTS = 0x02

ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")  # tmux's, for korvalin's UTF-8 screen
EVENT = re.compile(r"^\d+@(\d+\.\d+):(serial_write|serial_update_parameters) (.*)$")
WRITE = re.compile(r"addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
PARAMETERS = re.compile(r"baudrate=(\d+) parity='(.)' data=(\d+) stop=(\d+)")


def qemu_binary():
    return shutil.which("qemu-system-x86_64")


class ChipEvent:
    """One line of QEMU's trace: a register write (offset, value) or the parameters it derived
    (rate, parity letter, data bits, stop bits), with its time in seconds."""

    def __init__(self, when, kind, fields):
        self.when = when
        self.kind = kind
        self.offset = self.value = self.rate = None
        if kind == "serial_write":
            match = WRITE.search(fields)
            self.offset, self.value = int(match.group(1), 16), int(match.group(2), 16)
        else:
            match = PARAMETERS.search(fields)
            self.rate = int(match.group(1))
            self.parity = match.group(2)
            self.data_bits, self.stop_bits = int(match.group(3)), int(match.group(4))

    def __repr__(self):
        if self.kind == "serial_write":
            return "write [%d] = 0x%02X" % (self.offset, self.value)
        return "rate %d %d%s%d" % (self.rate, self.data_bits, self.parity, self.stop_bits)


def line_events(events):
    """The events that are the line's: every MCR write, LCR writes whose derived rate (the event
    that follows each) is one the line's chip can have, those derived events, and THR writes
    (which may be the terminal's too: the trace cannot tell)."""
    kept = []
    for n, event in enumerate(events):
        if event.kind == "serial_update_parameters":
            if event.rate <= LINE_CLOCK:
                kept.append(event)
        elif event.offset == LCR:
            following = next((e for e in events[n + 1:n + 2] if e.kind == "serial_update_parameters"), None)
            if following is None or following.rate <= LINE_CLOCK:
                kept.append(event)
        elif event.offset in (MCR, THR):
            kept.append(event)
    return kept


class Guest:
    """One boot of kernel with initrd (guest_image.initramfs). Use as a context manager; QEMU is
    ended on exit."""

    def __init__(self, kernel, initrd, width=80, height=25, devices=()):
        self.devices = list(devices)  # more of QEMU's options: chardevs and devices
        self.folder = tempfile.mkdtemp(prefix="korvalin-guest-")
        self.trace_path = os.path.join(self.folder, "chip.log")
        self.trace_offset = 0
        self.kernel = kernel
        self.initrd = initrd
        self.width, self.height = width, height
        self.pane = None
        self.port = self.line = None
        self.port_output = bytearray()
        self.line_output = bytearray()
        self.lock = threading.Lock()
        self.readers = []
        self.tag = 0
        self.kernel_release = None
        self.booted_in = None
        self.terminal_settings = None

    def command(self):
        """QEMU's command line, less the chardev "terminal" (the pane's terminal, added in it)."""
        def socket_chardev(name):
            path = os.path.join(self.folder, name)
            return ["-chardev", "socket,id=%s,path=%s,server=on,wait=off" % (name, path)]
        return [
            qemu_binary(), "-nodefaults", "-machine", "pc", "-accel", "tcg", "-m", "256", "-display", "none",
            "-no-reboot", "-kernel", self.kernel, "-initrd", self.initrd,
            "-append", "console=ttyS2,115200 quiet panic=-1",
            *socket_chardev("line"), *socket_chardev("port"),
            # Before the UARTs: QEMU describes the ISA devices to ACPI last made first, and the 8250
            # driver gives the first it is told of a free ttyS number, which must not be ttyS0.
            *self.devices,
            "-device", "isa-serial,index=0,chardev=terminal,baudbase=%d" % OTHER_CLOCK,
            "-device", "isa-serial,index=1,chardev=line",
            "-device", "isa-serial,index=2,irq=7,chardev=port,baudbase=%d" % OTHER_CLOCK,
            "-trace", "serial_write", "-trace", "serial_update_parameters", "-D", self.trace_path,
            "-msg", "timestamp=on",
        ]

    def __enter__(self):
        started = time.monotonic()
        # The pane's terminal as a tty back-end, which QEMU makes wholly raw (stdio would turn each
        # line feed korvalin sends into CR LF).
        terminal = 'exec "$0" "$@" -chardev serial,id=terminal,path="$(tty)"'
        self.pane = harness.Pane("korvalin-guest", "sh", ["-c", terminal, *self.command()], self.width,
                                 self.height, env=ENV, utf8=True, keep_stderr=True, poll=0.1)
        try:
            self.port = self._connect("port")
            self.line = self._connect("line")
            for sock, output in ((self.port, self.port_output), (self.line, self.line_output)):
                reader = threading.Thread(target=self._read, args=(sock, output), daemon=True)
                reader.start()
                self.readers.append(reader)
            ready = self._wait_output(self.port_output, re.compile(rb"@@ready (\S+)\r?\n"), BOOT_DEADLINE, "init")
            self.kernel_release = ready.group(1).decode()
            status, output = self.run("stty -g <&3")
            if status != 0:
                raise harness.Failure("the terminal's settings: %s" % output)
            self.terminal_settings = output.strip()  # as init.sh left them, for every korvalin
            self.booted_in = time.monotonic() - started
            self.chip_events()  # what boot wrote: not the cases'
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        for sock in (self.port, self.line):
            if sock is not None:
                try:
                    sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                sock.close()
        for reader in self.readers:
            reader.join(timeout=5)
        self.port = self.line = None
        if self.pane is not None:
            self.pane.close()
            self.pane = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def qemu_failure(self):
        """Why QEMU ended, when it has."""
        if self.pane.status() is None:
            return None
        return "QEMU ended (status %s): %s" % (self.pane.status(), self.pane.stderr().strip()[-2000:])

    def _connect(self, name, deadline=20.0):
        path = os.path.join(self.folder, name)
        end = time.monotonic() + deadline
        while True:
            failure = self.qemu_failure()
            if failure:
                raise harness.Failure(failure)
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(path)
                return sock
            except OSError:
                sock.close()
                if time.monotonic() > end:
                    raise harness.Failure("QEMU's socket %s did not come up" % name)
                time.sleep(0.05)

    def _read(self, sock, output):
        while True:
            try:
                chunk = sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                output += chunk

    def _wait_output(self, output, pattern, deadline, what, start=0):
        """The match of pattern in output from start on, once there is one."""
        end = time.monotonic() + deadline
        while True:
            with self.lock:
                match = pattern.search(bytes(output[start:]))
            if match:
                return match
            failure = self.qemu_failure()
            if failure:
                raise harness.Failure("waiting for %s: %s" % (what, failure))
            if time.monotonic() > end:
                with self.lock:
                    tail = bytes(output[-1500:]).decode(errors="replace")
                raise harness.Failure("timed out waiting for %s; the port's last output:\n%s" % (what, tail))
            time.sleep(0.02)

    # --- the command port

    def run(self, shell_command, deadline=ANSWER_DEADLINE):
        """Runs shell_command in the guest's init shell. Returns (status, output)."""
        self.tag += 1
        with self.lock:
            start = len(self.port_output)
        self.port.sendall(("%d %s\n" % (self.tag, shell_command)).encode())
        end = re.compile(rb"@@end %d (\d+)\r?\n" % self.tag)
        match = self._wait_output(self.port_output, end, deadline, repr(shell_command), start)
        with self.lock:
            text = bytes(self.port_output[start:start + match.start()])
        return int(match.group(1)), text.decode(errors="replace").replace("\r", "")

    # --- korvalin in the guest

    def start_korvalin(self, arguments, prefix=""):
        """Starts korvalin ARGUMENTS (shell words) in the background on the terminal, its settings
        and screen as after boot first (a korvalin that failed may have left them otherwise);
        neither held descriptor is passed on, stderr goes to a file. prefix: words before
        korvalin's name (an environment, su)."""
        status, output = self.run("stty %s <&3 && printf '\\033[H\\033[2J' >&3 && "
                                  "{ %s korvalin %s <&3 >&3 2>/run/korvalin.err 3>&- 4>&- & pid=$!; }"
                                  % (self.terminal_settings, prefix, arguments))
        if status != 0:
            raise harness.Failure("korvalin did not start: %s" % output)

    def end_korvalin(self, deadline=30):
        """Waits for the korvalin started last to end, deadline seconds at most (then it is
        killed). Returns its exit status and what it wrote to stderr."""
        _, output = self.run(
            "n=0; while kill -0 $pid 2>/dev/null && [ $n -lt %d ]; do usleep 100000; n=$((n + 1)); done; "
            "kill -9 $pid 2>/dev/null; wait $pid; echo \"@@status $?\"; cat /run/korvalin.err" % (10 * deadline))
        match = re.search(r"@@status (\d+)\n", output)
        if not match:
            raise harness.Failure("korvalin's end not understood: %s" % output)
        return int(match.group(1)), output[match.end():]

    def press(self, keys, then=(), deadline=ANSWER_DEADLINE):
        """Types keys (tmux key names) on korvalin's terminal and then, once the screen has
        changed after them (a prompt they open), the keys of then."""
        before = self.pane.screen()
        self.pane.keys(*keys)
        if then:
            self.pane.wait_for("the screen to change after %s" % " ".join(keys),
                               lambda: self.pane.screen() != before, deadline)
            self.pane.keys(*then)

    def kill_korvalin(self):
        self.run("kill -9 $pid 2>/dev/null; wait $pid")

    # --- the line's far end

    def line_received(self):
        with self.lock:
            return bytes(self.line_output)

    def line_send(self, data):
        self.line.sendall(data)

    # --- QEMU's view of the chips

    def chip_events(self):
        """The trace's events since last asked (complete lines only). An LCR write that ends them
        is kept for the next time, with the derived rate that follows it and tells whose it is."""
        with open(self.trace_path, "rb") as f:
            f.seek(self.trace_offset)
            data = f.read()
        events = []
        taken = last_start = 0
        for line in data.splitlines(keepends=True):
            if not line.endswith(b"\n"):
                break
            match = EVENT.match(line.decode(errors="replace").rstrip("\n"))
            if match:
                events.append(ChipEvent(float(match.group(1)), match.group(2), match.group(3)))
                last_start = taken
            taken += len(line)
        if events and events[-1].kind == "serial_write" and events[-1].offset == LCR:
            events.pop()
            taken = last_start
        self.trace_offset += taken
        return events
