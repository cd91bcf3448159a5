"""korvalin on a real kernel serial driver: Debian's Linux kernel booted once on QEMU's PC (TCG),
korvalin run in it on /dev/ttyS1, which is the guest's 8250 driver on QEMU's 16550. A pty has no
modem lines and no break; this driver has both.

Each case primes the line with settings no case asks for, starts korvalin with its options, and
takes its steps: keys typed on korvalin's terminal, bytes sent from the line's far end. After each
step it waits until two views of the line agree with what the step expects:
- the guest's: `stty -a` on the line (rate, csN, parenb/parodd/cmspar, cstopb) and the line's
  row of /proc/tty/driver/serial (DTR and RTS as the driver holds them, the bytes sent);
- QEMU's: its trace of the 16550's registers (the rate it derives from the divisor, the frame
  and break bits of LCR, DTR and RTS in MCR, and the order of MCR and THR writes while a byte
  is sent).
Then Alt+X ends korvalin, which must exit with 0 and give the line back with the primed settings.

A case marked pending needs an addition this build may not have; it is skipped, saying which,
unless --pending is given.

Usage: guest_test.py [PATH/TO/korvalin] [--pending] [CASE-NAME...]   (default: build/korvalin)
Skips, saying why, when QEMU, tmux, busybox-static or Debian's kernel package is unavailable.
The last line is "N passed, N failed" (", N skipped" when some were)."""

import os
import re
import shutil
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "baremetal"))
import guest_image  # noqa: E402
import guest_pc  # noqa: E402
import qemu_pc  # noqa: E402
from guest_pc import LCR, MCR, THR, LCR_BREAK, LCR_DLAB, MCR_DTR, MCR_RTS  # noqa: E402
from harness import Failure, check  # noqa: E402

CACHE = os.path.join(ROOT, "build", "guest-cache")  # Debian's kernel, fetched once
STEP_DEADLINE = 30.0  # seconds for a step's effect to show in both views (TCG on a busy machine)
# The line's settings before each case: a rate and frame that no case sets, so that a setting
# korvalin fails to make shows. B0 first drops DTR and RTS and the rate after it raises them
# again, so that each case starts from a known MCR write: the lines as an open leaves them.
PRIMED_RATE, PRIMED_FRAME = 110, "6M2"
PRIME = "stty 0 <&4 2>/dev/null; stty 110 cs6 cstopb parenb parodd cmspar <&4"
REPORT = "stty -a <&4 2>/dev/null; grep '^ *1:' /proc/tty/driver/serial"
TERMIOS_RATES = {50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400,
                 57600, 115200}
PENDING = {  # additions some cases need, and why those are skipped: an entry goes once it is built
}


def frame_of_lcr(lcr):
    """The frame a 16550's line-control value sets, as "8N1"; stick parity is M or S."""
    data = (lcr & 0x03) + 5
    stop = 2 if lcr & 0x04 else 1
    if not lcr & 0x08:
        parity = "N"
    elif lcr & 0x20:
        parity = "S" if lcr & 0x10 else "M"
    else:
        parity = "E" if lcr & 0x10 else "O"
    return "%d%s%d" % (data, parity, stop)


def on_off(flag):
    return "on" if flag else "off"


class GuestView:
    """The line as the guest's driver has it: from stty -a and /proc/tty/driver/serial."""

    def __init__(self, report):
        speed = re.search(r"speed (\d+) baud", report)
        row = re.search(r"^\s*1: .*tx:(\d+) rx:(\d+)\s*(\S*)\s*$", report, re.M)
        if not speed or not row:
            raise Failure("the guest's report is not understood:\n%s" % report)
        self.rate = int(speed.group(1))  # 0: a rate outside termios's table (BOTHER)
        self.flags = set(re.findall(r"(?<!\S)-?[a-z0-9]+(?!\S)", report))
        self.tx, self.rx = int(row.group(1)), int(row.group(2))
        self.lines = set(row.group(3).split("|")) - {""}
        self.dtr, self.rts = "DTR" in self.lines, "RTS" in self.lines
        parity = "N"
        if "parenb" in self.flags:
            if "cmspar" in self.flags:
                parity = "M" if "parodd" in self.flags else "S"
            else:
                parity = "O" if "parodd" in self.flags else "E"
        data = next((int(f[2]) for f in self.flags if re.fullmatch(r"cs[5-8]", f)), 0)
        self.frame = "%d%s%d" % (data, parity, 2 if "cstopb" in self.flags else 1)

    def rate_matches(self, rate):
        # busybox's stty names only the rates of termios's table; another shows as 0.
        return self.rate == (rate if rate in TERMIOS_RATES else 0)

    def __str__(self):
        return "%s %s, DTR %s, RTS %s, %s, tx %d rx %d" % (
            self.rate or "custom rate", self.frame, on_off(self.dtr), on_off(self.rts),
            "crtscts" if "crtscts" in self.flags else "-crtscts", self.tx, self.rx)


class ChipView:
    """The line's 16550 as QEMU's trace shows it, kept up to date from the events of the line
    (guest_pc.line_events). events: those of the current step."""

    def __init__(self):
        self.lcr = self.mcr = self.rate = None
        self.events = []

    def take(self, events):
        for event in guest_pc.line_events(events):
            if event.kind == "serial_update_parameters":
                self.rate = event.rate
            elif event.offset == LCR:
                self.lcr = event.value
            elif event.offset == MCR:
                self.mcr = event.value
            elif event.offset == THR and self.lcr is not None and self.lcr & LCR_DLAB:
                continue  # the divisor's low byte
            self.events.append(event)

    def frame(self):
        return None if self.lcr is None else frame_of_lcr(self.lcr)

    def dtr(self):
        return None if self.mcr is None else bool(self.mcr & MCR_DTR)

    def rts(self):
        return None if self.mcr is None else bool(self.mcr & MCR_RTS)

    def __str__(self):
        return "%s %s (LCR 0x%02X), MCR 0x%02X: DTR %s, RTS %s" % (
            self.rate, self.frame(), self.lcr or 0, self.mcr or 0, on_off(self.dtr()), on_off(self.rts()))


def registers(events, limit=24):
    """The LCR and MCR writes among events, the last limit of them, for a message."""
    writes = [e for e in events if e.kind == "serial_write" and e.offset in (LCR, MCR)]
    return ("... " if len(writes) > limit else "") + ", ".join(map(repr, writes[-limit:]))


def rts_pulses(events, data):
    """Whether each byte of data went out inside its own RTS pulse: an MCR write raising RTS, the
    byte's THR write, an MCR write dropping RTS, in that order. (A THR write of the same value
    to the terminal's UART could stand in for the line's: the trace does not tell them apart, so
    the far end's copy of the bytes is checked as well.)"""
    want = []
    for byte in data:
        want += [("rts", True), ("thr", byte), ("rts", False)]
    for event in events:
        if not want or event.kind != "serial_write":
            continue
        kind, value = want[0]
        if (kind == "rts" and event.offset == MCR and bool(event.value & MCR_RTS) == value) or \
                (kind == "thr" and event.offset == THR and event.value == value):
            want.pop(0)
    return not want


def rts_writes(events):
    """RTS in each MCR write among events."""
    return [bool(e.value & MCR_RTS) for e in events if e.kind == "serial_write" and e.offset == MCR]


def break_held(events):
    """Seconds between the LCR write that set the break bit and the one that cleared it, or None."""
    begun = None
    for event in events:
        if event.kind == "serial_write" and event.offset == LCR:
            if event.value & LCR_BREAK and begun is None:
                begun = event.when
            elif not event.value & LCR_BREAK and begun is not None:
                return event.when - begun
    return None


class Step:
    """What is done, and what both views must then show. keys: tmux key names typed on korvalin's
    terminal; then: keys typed once the screen has changed after them (the answer to a prompt
    they open); line_in: bytes the line's far end sends. rate, frame ("8E1"), dtr, rts: the line's
    settings; sends: bytes the far end must receive, and the driver count as sent; rts_while:
    RTS while they are sent: "per byte" (a pulse around each byte), "on" or "off" (held);
    breaks: a break set and cleared on the chip; screen: text korvalin's screen must show."""

    def __init__(self, what, keys=(), then=(), line_in=b"", rate=None, frame=None, dtr=None, rts=None,
                 sends=b"", rts_while=None, breaks=False, screen=None):
        self.what = what
        self.keys = keys
        self.then = then
        self.line_in = line_in
        self.rate, self.frame, self.dtr, self.rts = rate, frame, dtr, rts
        self.sends = sends
        self.rts_while = rts_while
        self.breaks = breaks
        self.screen = screen

    def differences(self, guest, view, chip, sent_before, received):
        """What does not yet hold, as text; empty when all does."""
        wrong = []

        def compare(what, expected, seen):
            if expected is not None and seen != expected:
                wrong.append("%s: %r, not %r" % (what, seen, expected))

        if self.rate is not None:
            if not view.rate_matches(self.rate):
                wrong.append("the guest's rate: %r, not %r" % (view.rate, self.rate))
            compare("QEMU's rate", self.rate, chip.rate)
        compare("the guest's frame", self.frame, view.frame)
        compare("QEMU's frame", self.frame, chip.frame())
        compare("the guest's DTR", self.dtr, view.dtr)
        compare("QEMU's DTR", self.dtr, chip.dtr())
        compare("the guest's RTS", self.rts, view.rts)
        compare("QEMU's RTS", self.rts, chip.rts())
        if self.sends:
            compare("what the far end received", self.sends, received)
            compare("the driver's count of bytes sent", sent_before + len(self.sends), view.tx)
        if self.rts_while == "per byte" and not rts_pulses(chip.events, self.sends):
            wrong.append("no RTS pulse around each byte sent; LCR and MCR writes: %s" % registers(chip.events))
        held = self.rts_while == "on"
        if self.rts_while in ("on", "off") and any(rts != held for rts in rts_writes(chip.events)):
            wrong.append("RTS not held %s while sending: %s" % (self.rts_while, registers(chip.events)))
        if self.breaks and break_held(chip.events) is None:
            wrong.append("no break set and cleared on the chip: %s" % registers(chip.events))
        if self.screen is not None and self.screen not in guest.pane.screen():
            wrong.append("%r not on korvalin's screen" % self.screen)
        return wrong

    def seen(self, view, chip, received):
        """What the guest and QEMU showed, for the log."""
        text = "guest: %s | QEMU: %s" % (view, chip)
        if self.sends:
            text += " | far end got %r" % received
            if self.rts_while:
                text += ", MCR RTS writes while sending: %s" % rts_writes(chip.events)
        if self.breaks:
            text += " | break held %.0f ms (host clock)" % (1000 * break_held(chip.events))
        return text


class Case:
    """korvalin started with args on the primed line, then steps. pending: a key of PENDING when
    the case needs an addition this build may lack."""

    run_pending = False

    def __init__(self, name, args, steps, pending=None):
        # The first step is the start: it sets a rate and frame, which differ from the primed
        # ones, so it cannot pass before korvalin has set the line up.
        assert steps[0].rate is not None and steps[0].frame is not None, name
        self.__name__ = name
        self.args = args
        self.steps = steps
        self.needs = pending

    @property
    def pending(self):
        if self.needs not in PENDING or Case.run_pending:
            return None
        return PENDING[self.needs] + " (--pending runs it)"

    def __call__(self, guest):
        status, output = guest.run(PRIME)
        check(status == 0, "priming the line failed: %s" % output)
        chip = ChipView()
        chip.take(guest.chip_events())
        check(chip.mcr is not None and chip.mcr & MCR_DTR and chip.mcr & MCR_RTS,
              "priming the line left no MCR write with DTR and RTS on: %s" % registers(chip.events))
        primed = guest.view()
        check((primed.rate, primed.frame) == (PRIMED_RATE, PRIMED_FRAME),
              "the line was not primed: %s" % primed)
        guest.start_korvalin("/dev/ttyS1 -a300 -i5 " + self.args)
        try:
            guest.pane.wait_for_text("Alt+X Exit", STEP_DEADLINE)
            for step in self.steps:
                self.take_step(guest, chip, step)
        except BaseException:
            guest.kill_korvalin()  # the next case starts afresh all the same
            raise
        guest.pane.keys("M-x")
        status, errors = guest.end_korvalin()
        check(status == 0, "korvalin ended with %d on Alt+X:\n%s" % (status, errors))
        after = guest.view()
        check((after.rate, after.frame) == (primed.rate, primed.frame),
              "the line was not given back as found: %s, not %s" % (after, primed))
        print("  %s: given back as found: %s %s" % (self.__name__, after.rate, after.frame))

    @staticmethod
    def take_step(guest, chip, step):
        sent_before = guest.view().tx
        received_before = len(guest.line_received())
        chip.events = []
        if step.keys:
            guest.press(step.keys, step.then, STEP_DEADLINE)
        if step.line_in:
            guest.line_send(step.line_in)
        end = time.monotonic() + STEP_DEADLINE
        while True:
            view = guest.view()
            chip.take(guest.chip_events())
            received = guest.line_received()[received_before:]
            wrong = step.differences(guest, view, chip, sent_before, received)
            if not wrong:
                break
            if time.monotonic() > end:
                raise Failure("%s: %s\n  guest: %s\n  QEMU: %s\n  screen:\n%s" % (
                    step.what, "; ".join(wrong), view, chip, guest.pane.screen()))
            time.sleep(0.1)
        print("  %s: %s" % (step.what, step.seen(view, chip, received)))


def at_start(rate, frame, dtr=True, rts=False):
    return Step("at start", rate=rate, frame=frame, dtr=dtr, rts=rts)


def typed(text, rts_while="per byte", rts=False, **settings):
    """Keys typed as text, reaching the far end with RTS as the mode has it. settings: the rate
    and frame that must still hold once they have (after a key that should change nothing)."""
    return Step("typed %r" % text, keys=(text,), sends=text.encode(), rts_while=rts_while, rts=rts, **settings)


RATE_KEYS = [("F2", 115200), ("F3", 2400), ("F4", 4800), ("F5", 9600), ("F6", 14400), ("F7", 19200),
             ("F8", 28800), ("F9", 57600), ("F10", 38400)]
FRAMES = ["8E1", "7O1", "5N1", "8N2", "6E2", "8M1", "8S1", "7E2"]
MODEM_OPTIONS = [  # (options, DTR, RTS at idle, RTS while sending)
    ("-c0", False, False, "per byte"), ("-c1", True, False, "per byte"), ("-f1", True, True, "on"),
    ("-f0", True, False, "off"), ("-fB", True, False, "per byte"), ("-fH", True, True, "on"),
    ("-c0 -f0", False, False, "off"),
]

CASES = [
    Case("start_9600_8N1_typed_and_received_bytes", "-b9600 -p8N1", [
        at_start(9600, "8N1"),
        typed("A"),
        Step("bytes from the far end", line_in=b"from the far end", screen="from the far end"),
    ]),
    Case("start_57600_7E1", "-b57600 -p7E1", [at_start(57600, "7E1"), typed("z")]),
    Case("rate_keys", "-b9600 -p8N1",
         [at_start(9600, "8N1")]
         + [Step(key, keys=(key,), rate=rate, frame="8N1", dtr=True, rts=False) for key, rate in RATE_KEYS]
         + [typed("r")]),
    Case("format_keys", "-b19200 -p8N1", [
        at_start(19200, "8N1"),
        Step("Alt+7", keys=("M-7",), rate=19200, frame="7E1", dtr=True, rts=False),
        Step("Alt+8", keys=("M-8",), rate=19200, frame="8N1", dtr=True, rts=False),
    ]),
    # Additions: every frame, 115200 as an option, the frame prompt, break, hex bytes, DTR and the
    # RTS modes.
    *[Case("start_frame_" + frame, "-b9600 -p" + frame, [at_start(9600, frame), typed("f")], "frames")
      for frame in FRAMES],
    Case("start_115200", "-b115200 -p8N1", [at_start(115200, "8N1"), typed("b")], "rate option"),
    Case("frame_prompt", "-b9600 -p8N1", [
        at_start(9600, "8N1"),
        Step("Alt+F 8E1", keys=("M-f",), then=("8E1", "Enter"), rate=9600, frame="8E1"),
        Step("Alt+F 5N2", keys=("M-f",), then=("5N2", "Enter"), rate=9600, frame="5N2"),
        Step("Alt+F, ENTER keeps it", keys=("M-f",), then=("Enter",)),
        typed("e", rate=9600, frame="5N2"),
        Step("Alt+F, ESC cancels", keys=("M-f",), then=("7O1", "Escape")),
        typed("c", rate=9600, frame="5N2"),
    ], "frame key"),
    Case("break_key", "-b9600 -p7E1", [
        at_start(9600, "7E1"),
        Step("Alt+K", keys=("M-k",), breaks=True, rate=9600, frame="7E1", dtr=True, rts=False),
        typed("k", rate=9600, frame="7E1"),
    ], "break key"),
    Case("hex_bytes", "-b9600 -p8N1", [
        at_start(9600, "8N1"),
        Step("Alt+H 41 42 0d", keys=("M-h",), then=("41 42 0d", "Enter"), sends=b"AB\r", rts_while="per byte",
             rts=False),
        Step("Alt+H 00ff7e", keys=("M-h",), then=("00ff7e", "Enter"), sends=b"\x00\xff\x7e",
             rts_while="per byte"),
    ], "hex key"),
    Case("dtr_key", "-b9600 -p8N1", [
        at_start(9600, "8N1"),
        Step("Alt+T", keys=("M-t",), dtr=False, rts=False),
        typed("t"),
        Step("Alt+T again", keys=("M-t",), dtr=True, rts=False),
    ]),
    Case("rts_modes", "-b9600 -p8N1", [
        at_start(9600, "8N1"),
        Step("Alt+R: RTS on", keys=("M-r",), dtr=True, rts=True),
        typed("1", rts_while="on", rts=True),
        Step("Alt+R: RTS off", keys=("M-r",), dtr=True, rts=False),
        typed("0", rts_while="off", rts=False),
        Step("Alt+R: flow control, RTS on while there is room", keys=("M-r",), dtr=True, rts=True),
        typed("h", rts_while="on", rts=True),  # QEMU's 16550 holds CTS on
        Step("Alt+R: per byte again", keys=("M-r",), dtr=True, rts=False),
        typed("b"),
    ]),
    *[Case("start_options_" + options.replace(" ", "").replace("-", "_").strip("_"), "-b9600 -p8N1 " + options,
           [at_start(9600, "8N1", dtr=dtr, rts=rts), typed("o", rts_while=mode, rts=rts)])
      for options, dtr, rts, mode in MODEM_OPTIONS],
]


class Session(guest_pc.Guest):
    """The booted guest, with the line's settings read on request."""

    def view(self):
        status, output = self.run(REPORT)
        check(status == 0, "the guest's report failed: %s" % output)
        return GuestView(output)


def unavailable(binary):
    """Why the test cannot run here, or None."""
    if guest_pc.qemu_binary() is None:
        return "qemu-system-x86_64 is not installed (apt-get install qemu-system-x86)"
    if shutil.which("tmux") is None:
        return "tmux is not installed"
    if not os.access(binary, os.X_OK):
        return "no korvalin at %s (build it first)" % binary
    return None


def command_line(argv, cases, default_binary):
    """Reads [PATH/TO/korvalin] [--pending] [CASE-NAME...]: returns the binary, the cases named
    (all when none is) and whether --pending was given; None when a case is unknown (said)."""
    args = argv[1:]
    run_pending = "--pending" in args
    args = [a for a in args if a != "--pending"]
    binary = os.path.abspath(args.pop(0) if args and os.path.isfile(args[0]) else default_binary)
    unknown = set(args) - {case.__name__ for case in cases}
    if unknown:
        print("no such case: %s" % " ".join(sorted(unknown)), file=sys.stderr)
        return None
    return binary, [case for case in cases if not args or case.__name__ in args], run_pending


def image(binary, folder):
    """Debian's kernel (fetched once) and an initramfs with binary, made in folder; raises
    guest_image.Unavailable when either cannot be had."""
    return guest_image.kernel(CACHE), guest_image.initramfs(binary, os.path.join(folder, "initrd.gz"))


def run_on_guest(selected, reason, boot):
    """Runs the selected cases on one guest and prints what they did (qemu_pc.run_cases). boot(
    folder) boots it, its image made in folder, and returns it entered, or None and why there
    is none; it is closed after. Every case is skipped, saying why, when reason (or boot) gives
    one; none is booted when every case is pending. A failed boot is one failure. Returns the
    exit status."""
    if reason is not None or all(getattr(case, "pending", None) for case in selected):
        return qemu_pc.run_cases(selected, (None,), reason, Failure)
    folder = tempfile.mkdtemp(prefix="korvalin-guest-image-")
    try:
        try:
            guest, reason = boot(folder)
        except Failure as failure:
            print("FAIL booting the guest\n  %s" % str(failure).replace("\n", "\n  "))
            print("0 passed, 1 failed")
            return 1
        if guest is None:
            return qemu_pc.run_cases(selected, (None,), reason, Failure)
        try:
            print("booted %s in %.1f s" % (guest.kernel_release, guest.booted_in))
            return qemu_pc.run_cases(selected, (guest,), None, Failure)
        finally:
            guest.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    parsed = command_line(argv, CASES, os.path.join(ROOT, "build", "korvalin"))
    if parsed is None:
        return 2
    binary, selected, Case.run_pending = parsed

    def boot(folder):
        try:
            kernel, initrd = image(binary, folder)
        except guest_image.Unavailable as missing:
            return None, str(missing)
        return Session(kernel, initrd).__enter__(), None
    return run_on_guest(selected, unavailable(binary), boot)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
