"""korvalin --real-card in a Linux guest on QEMU's PC (TCG): the program drives a 16550 itself,
through the guest's I/O ports, instead of an emulated one. Debian's kernel is booted once
(guest_pc, guest_image) with one UART more than the Linux guest test's: an add-in card at 0x300 on
IRQ 5 whose chardev is the slave of a pseudo-terminal; this side holds the master as the card's
far end. QEMU sets the rate and stop bits the guest programs on the pty (a pty keeps neither data
bits nor parity: those are read from QEMU's trace of the chip's line control register instead).

At boot the guest's 8250 driver takes the card as ttyS3 (QEMU describes it to ACPI). The first
cases use it so, proving the card, the peer and both views of the line with what any kernel has;
then the driver is unbound from it, leaving 0x300 to korvalin, and bound again for the case that
needs the port to be the driver's. The cases with --real-card are pending, and skipped saying so,
while `korvalin --help` names no --real-card (--pending runs them all the same).

Usage: card_test.py [PATH/TO/korvalin] [--pending] [CASE-NAME...]
   (default: build/korvalin-static, the korvalin_static target; a dynamic build goes into the
   guest with its libraries). It skips as the Linux guest test does; its last line is the same.
"""

import os
import re
import subprocess
import sys
import termios
import time
import tty

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guest_test  # noqa: E402  (first: it puts the end-to-end and bare-metal folders on the path)
import guest_image  # noqa: E402
import guest_pc  # noqa: E402
import qemu_pc  # noqa: E402
from guest_test import ChipView, RATE_KEYS  # noqa: E402
from harness import Failure, check  # noqa: E402
from peer_e2e import PtyPeer  # noqa: E402

DEFAULT_BINARY = os.path.join(guest_test.ROOT, "build", "korvalin-static")
CARD_BASE = 0x300
CARD_TTY = "/dev/ttyS3"  # the card while the driver has it
STEP_DEADLINE = guest_test.STEP_DEADLINE
# The environment korvalin runs with in the guest: as in the agreement test's panes (the kernel
# starts init with TERM=linux).
ENVIRONMENT = "TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8"
USER = "nobody"  # an account without the privilege to reach I/O ports
PENDING = {"real card": "korvalin --help names no --real-card"}


def has_real_card(binary):
    """Whether binary has --real-card, by its --help."""
    shown = subprocess.run([binary, "--help"], capture_output=True, text=True)
    return "--real-card" in shown.stdout + shown.stderr


class CardGuest(guest_pc.Guest):
    """The guest with the card, its far end peer (a PtyPeer, its master raw). The 8250 driver has
    the card until release_card; claim_card gives it back."""

    def __init__(self, kernel, initrd, peer, width=80, height=25):
        super().__init__(kernel, initrd, width, height, devices=[
            "-chardev", "serial,id=card,path=%s" % peer.path,
            "-device", "isa-serial,index=3,iobase=0x%x,irq=5,chardev=card" % CARD_BASE])
        self.peer = peer
        self.pnp_device = None
        self.driver_has_card = True

    def __enter__(self):
        super().__enter__()
        try:
            status, output = self.run('for d in /sys/bus/pnp/devices/*; do grep -q "io 0x%x-" $d/resources '
                                      '&& echo "${d##*/}"; done; true' % CARD_BASE)
            names = output.split()
            check(status == 0 and len(names) == 1, "the card is not one PnP device: %r" % output)
            self.pnp_device = names[0]
            check(self.card_in_ioports(), "the driver did not take the card at boot")
            # An account to run korvalin as without root's privilege.
            status, output = self.run("echo '%s:x:65534:65534::/:/bin/sh' >/etc/passwd; "
                                      "echo '%s:x:65534:' >/etc/group" % (USER, USER))
            check(status == 0, "no account made: %s" % output)
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        super().close()
        self.peer.close()

    def card_in_ioports(self):
        """Whether /proc/ioports lists a driver at the card's ports."""
        _, output = self.run("cat /proc/ioports")
        return re.search(r"^\s*0*%x-[0-9a-f]+ : " % CARD_BASE, output, re.M) is not None

    def _driver(self, action, has):
        status, output = self.run("echo %s >/sys/bus/pnp/drivers/serial/%s" % (self.pnp_device, action))
        check(status == 0, "%s the card: %s" % (action, output))
        check(self.card_in_ioports() == has, "after %s, /proc/ioports %s the card" % (action, "lacks" if has else "lists"))
        self.driver_has_card = has

    def release_card(self):
        if self.driver_has_card:
            self._driver("unbind", False)

    def claim_card(self):
        if not self.driver_has_card:
            self._driver("bind", True)

    def drain(self):
        """Forgets what the peer received and the chip did so far."""
        self.peer.pump()
        self.peer.received = b""
        self.chip_events()


def boot(binary, folder):
    """The card guest with binary in it, booted (its image made in folder), and None; or None and
    why it cannot be booted here. The guest's peer is made here and closed with it."""
    reason = guest_test.unavailable(binary)
    if reason is not None:
        return None, reason
    try:
        kernel, initrd = guest_test.image(binary, folder)
    except guest_image.Unavailable as missing:
        return None, str(missing)
    peer = PtyPeer()
    tty.setraw(peer.master)  # no line feed becomes CR LF on the way to the peer
    try:
        return CardGuest(kernel, initrd, peer).__enter__(), None
    except BaseException:
        peer.close()
        raise


def peer_view(peer):
    """The card's line as the peer's pty has it: its rate and whether two stop bits are set."""
    return peer.exact_rate(), bool(peer.settings()[2] & termios.CSTOPB)


def stop_bits(frame):
    return frame[2] == "2"


# ---------------------------------------------------------------- the card through the driver


def test_card_through_the_kernel_driver(guest):
    # The driver's ttyS3 set to a rate and frame, a write and a read: QEMU's trace shows the
    # frame, the peer the rate and stop bits and the bytes; the peer's bytes reach the guest.
    guest.claim_card()
    guest.drain()
    status, output = guest.run("exec 5<>%s && stty raw -echo 2400 cs7 parenb -parodd cstopb <&5 && "
                               "printf 'from the guest' >&5" % CARD_TTY)
    try:
        check(status == 0, "ttyS3 not set up: %s" % output)
        chip = ChipView()

        def settled():
            guest.peer.pump()
            chip.take(guest.chip_events())
            return (chip.rate, chip.frame(), peer_view(guest.peer), guest.peer.received) == \
                (2400, "7E2", (2400, True), b"from the guest")
        guest.pane.wait_for("2400 7E2 and the bytes at the card", settled, STEP_DEADLINE,
                            progress=lambda: (chip.rate, chip.frame(), peer_view(guest.peer), guest.peer.received))
        guest.peer.send(b"from the peer")
        status, output = guest.run("timeout 20 head -c 13 <&5")
        check(status == 0 and output == "from the peer", "the guest read %r (status %d)" % (output, status))
        print("  QEMU: %d %s, the peer: %s, got %r" % (chip.rate, chip.frame(), peer_view(guest.peer),
                                                       guest.peer.received))
    finally:
        guest.run("exec 5>&-")


def test_card_released_for_korvalin(guest):
    # Unbound, the driver no longer lists the card's ports, and the guest's korvalin runs.
    guest.release_card()
    _, output = guest.run("grep '^ *3:' /proc/tty/driver/serial")
    check("uart:unknown" in output, "ttyS3 still has the card: %s" % output)
    status, output = guest.run("korvalin --version")
    check(status == 0 and output.startswith("korvalin "), "korvalin --version in the guest: %d %s" % (status, output))


# ---------------------------------------------------------------- korvalin on the card


class Step:
    """What is done and what must then show. keys: tmux key names typed on korvalin's terminal;
    then: keys typed once the screen has changed after them (the answer to a prompt); line_in:
    bytes the peer sends. rate: the divisor's rate in QEMU's trace, and at the peer as QEMU's
    tty back-end has it; frame ("8E1"): LCR's frame in the trace, and the stop bits at the peer;
    sends: bytes the peer must receive; screen: text korvalin's screen must show."""

    def __init__(self, what, keys=(), then=(), line_in=b"", rate=None, frame=None, sends=b"", screen=None):
        self.what = what
        self.keys, self.then, self.line_in = keys, then, line_in
        self.rate, self.frame, self.sends, self.screen = rate, frame, sends, screen

    def differences(self, guest, chip):
        wrong = []
        rate, two_stop_bits = peer_view(guest.peer)
        if self.rate is not None:
            if chip.rate != self.rate:
                wrong.append("QEMU's rate: %r, not %d" % (chip.rate, self.rate))
            if rate != qemu_pc.tty_rate(self.rate):
                wrong.append("the peer's rate: %d, not %d" % (rate, qemu_pc.tty_rate(self.rate)))
        if self.frame is not None:
            if chip.frame() != self.frame:
                wrong.append("QEMU's frame: %r, not %s" % (chip.frame(), self.frame))
            if two_stop_bits != stop_bits(self.frame):
                wrong.append("the peer's stop bits: %d" % (2 if two_stop_bits else 1))
        if self.sends and guest.peer.received != self.sends:
            wrong.append("the peer got %r, not %r" % (guest.peer.received, self.sends))
        if self.screen is not None and self.screen not in guest.pane.screen():
            wrong.append("%r not on korvalin's screen" % self.screen)
        return wrong

    def take(self, guest, chip):
        guest.peer.pump()
        guest.peer.received = b""
        if self.keys:
            guest.press(self.keys, self.then, STEP_DEADLINE)
        if self.line_in:
            guest.peer.send(self.line_in)
        end = time.monotonic() + STEP_DEADLINE
        while True:
            guest.peer.pump()
            chip.take(guest.chip_events())
            wrong = self.differences(guest, chip)
            if not wrong:
                break
            if time.monotonic() > end:
                raise Failure("%s: %s\n  screen:\n%s" % (self.what, "; ".join(wrong), guest.pane.screen()))
            time.sleep(0.1)
        print("  %s: QEMU %s %s, the peer %s" % (self.what, chip.rate, chip.frame(), peer_view(guest.peer)))


def typed(text, **settings):
    return Step("typed %r" % text, keys=(text,), sends=text.encode(), **settings)


# Start-up ends with reads of the receiver that drop a byte held there: the peer sends only once
# it is over, after Alt+1 twice (OUT1 off and on again, as the status line shows).
SETTLE = [Step("Alt+1: OUT1 off", keys=("M-1",), screen="\u250201\u2502"),
          Step("Alt+1: OUT1 on", keys=("M-1",), screen="\u250211\u2502")]


class Case:
    """korvalin --real-card with args on the released card, then steps (the start, SETTLE, the
    rest), then Alt+X and exit 0. The first step must see the rate korvalin sets: only the chip's
    writes after the start count."""

    run_pending = False
    enabled = False  # whether the binary has --real-card

    def __init__(self, name, args, steps):
        assert steps[0].rate is not None, name
        self.__name__ = name
        self.args = args
        self.steps = [steps[0], *SETTLE, *steps[1:]]

    @property
    def pending(self):
        return None if Case.enabled or Case.run_pending else PENDING["real card"] + " (--pending runs it)"

    def __call__(self, guest):
        guest.release_card()
        guest.drain()
        guest.start_korvalin("--real-card " + self.args, ENVIRONMENT)
        chip = ChipView()
        try:
            guest.pane.wait_for_text("Alt+X Exit", STEP_DEADLINE)
            for step in self.steps:
                step.take(guest, chip)
        except BaseException:
            guest.kill_korvalin()
            raise
        guest.pane.keys("M-x")
        status, errors = guest.end_korvalin()
        check(status == 0, "korvalin ended with %d on Alt+X:\n%s" % (status, errors))


class Refusal:
    """korvalin --real-card args, refused with exit status 2 and a message naming the base address
    (-a in args), before setting any UART up, the card's driver bound (driver) or not. prefix: what korvalin is run through (its name and arguments follow)."""

    def __init__(self, name, args, driver=False, prefix=""):
        self.__name__ = name
        self.args, self.driver, self.prefix = args, driver, prefix

    pending = Case.pending

    def __call__(self, guest):
        if self.driver:
            guest.claim_card()
        else:
            guest.release_card()
        guest.drain()
        guest.start_korvalin("--real-card " + self.args, ENVIRONMENT + " " + self.prefix)
        status, errors = guest.end_korvalin()
        # Neither the card nor the port refused was set up: no UART's LCR or MCR was written (the
        # terminal's and the command port's are written only at boot).
        writes = guest_test.registers(guest.chip_events())
        check(not writes, "LCR or MCR written by a refused korvalin: %s" % writes)
        check(status == 2 and errors.strip(), "korvalin %s: exit status %d, message %r" % (self.args, status, errors))
        check("unknown option" not in errors, "--real-card not taken: %s" % errors)
        address = re.search(r"-a(\w+)", self.args).group(1)
        check(address.lower() in errors.lower(), "the message names no port %s: %s" % (address, errors))
        print("  %s: %s" % (self.args, errors.strip().replace("\n", " | ")))


def at_start(rate, frame, **more):
    return Step("at start", rate=rate, frame=frame, **more)


CASES = [
    test_card_through_the_kernel_driver,
    test_card_released_for_korvalin,
    *[Case("bytes_both_ways_" + name, "-a300 %s -b9600 -p8N1" % irq, [
        at_start(9600, "8N1"),
        Step("bytes from the peer", line_in=b"Hello from the peer\r\n", screen="Hello from the peer"),
        Step("typed", keys=("AT", "Enter"), sends=b"AT\r"),
    ]) for name, irq in (("interrupts", "-i5"), ("polling", "-i0"))],
    Case("rate_keys", "-a300 -i5 -b9600 -p8N1",
         [at_start(9600, "8N1")]
         + [Step(key, keys=(key,), rate=rate, frame="8N1") for key, rate in RATE_KEYS]
         + [typed("r", rate=38400)]),
    Case("frames", "-a300 -i5 -b19200 -p8E1", [
        at_start(19200, "8E1"),
        Step("Alt+F 7O2", keys=("M-f",), then=("7O2", "Enter"), frame="7O2"),
        typed("f", rate=19200, frame="7O2"),
        Step("Alt+F 8M1", keys=("M-f",), then=("8M1", "Enter"), frame="8M1"),
        Step("Alt+7", keys=("M-7",), frame="7E1"),
        Step("Alt+8", keys=("M-8",), frame="8N1"),
        Step("bytes from the peer", line_in=b"after the frames", screen="after the frames", rate=19200,
             frame="8N1"),
    ]),
    Refusal("refused_where_the_driver_has_the_card", "-a300 -i5", driver=True),
    Refusal("refused_on_the_drivers_ttyS1", "-a2f8 -i3"),
    Refusal("refused_where_no_uart_answers", "-a2e8 -i3"),
    Refusal("refused_without_privilege", "-a300 -i5", prefix="su -s /bin/sh -c 'exec \"$0\" \"$@\"' -- " + USER),
]


def main(argv):
    parsed = guest_test.command_line(argv, CASES, DEFAULT_BINARY)
    if parsed is None:
        return 2
    binary, selected, Case.run_pending = parsed
    reason = guest_test.unavailable(binary)
    if reason is None:
        Case.enabled = has_real_card(binary)
    return guest_test.run_on_guest(selected, reason, lambda folder: boot(binary, folder))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
