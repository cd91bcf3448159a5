"""The machines agree: each case runs Korvalin on the emulated PC (build/korvalin) and on QEMU's
PC (the bare-metal kernel through scripts/run-pc.sh, its console on COM1), each in a tmux pane of
the same size with a peer on a pseudo-terminal behind the card, does the same to both, and
compares the panes row by row, cell by cell, colours included. The peers see the same bytes and,
where QEMU's back-end passes them on, the same rates.

With --card, a third machine joins every case but the PC's own (the card check at an empty
address, QEMU killed from outside): the Linux build with --real-card driving QEMU's 16550 in a
Linux guest (tests/guest/card_test.py's guest, booted once for all cases, korvalin's terminal its
ttyS0 in a pane of the same size). It takes part once the build has --real-card; before, the
cases run on the two machines, saying so.

QEMU's PC is run as a BIOS would leave a PC with one add-in card: -nodefaults (nothing at 0x2F8,
0x378 or the other COM addresses but the console on COM1), no network card on the slave's lines.
Where QEMU's models differ from the datasheet (doc/qemu-pc.md), the cases keep clear of it.

Usage: agreement_test.py [PATH/TO/korvalin [PATH/TO/korvalin-pc.elf]] [--card[=PATH]] [TEST-NAME...]
   (default: build/korvalin and build-pc/korvalin-pc.elf, the kernel brought up to date first;
   the guest's korvalin: build/korvalin-static)
Skips, saying why, when QEMU, tmux, the Linux build or the i386 toolchain is missing.
The last line is "N passed, N failed" (", N skipped" when skipped)."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "guest"))
import boot_test  # noqa: E402
import card_test  # noqa: E402
import harness  # noqa: E402
import qemu_pc  # noqa: E402
from harness import Failure, check  # noqa: E402
from peer_e2e import PtyPeer  # noqa: E402

WIDTH, HEIGHT = 80, 25
STATUS_ROW = HEIGHT - 1
DEADLINE = 20.0  # seconds for both screens to show something (TCG on a loaded machine)
POLL = 0.05
RUN_PC = os.path.join(ROOT, "scripts", "run-pc.sh")


# ---------------------------------------------------------------- screens as cells

SGR = re.compile(r"\x1b\[([0-9;:]*)m")
OTHER_ESCAPE = re.compile(r"\x1b(\[[0-9;?]*[A-Za-z]|[()][0-9A-Za-z]|.)")


def cells_of(capture):
    """The rows of `tmux capture-pane -p -e -N` as lists of (character, foreground, background,
    attributes). tmux carries the colours over from one row to the next."""
    fg, bg, attrs = "default", "default", frozenset()
    rows = []
    for line in capture.split("\n")[:HEIGHT]:
        row = []
        i = 0
        while i < len(line):
            m = SGR.match(line, i)
            if m:
                params = [int(p) if p else 0 for p in re.split("[;:]", m.group(1))] or [0]
                k = 0
                while k < len(params):
                    p = params[k]
                    if p == 0:
                        fg, bg, attrs = "default", "default", frozenset()
                    elif p in (1, 2, 3, 4, 5, 7, 8, 9):
                        attrs = attrs | {p}
                    elif p in (22, 23, 24, 25, 27, 28, 29):
                        attrs = attrs - {p - 20, 2} if p == 22 else attrs - {p - 20}
                    elif 30 <= p <= 37 or 90 <= p <= 97:
                        fg = "c%d" % (p - 30 if p < 90 else p - 90 + 8)
                    elif 40 <= p <= 47 or 100 <= p <= 107:
                        bg = "c%d" % (p - 40 if p < 100 else p - 100 + 8)
                    elif p == 39:
                        fg = "default"
                    elif p == 49:
                        bg = "default"
                    elif p in (38, 48) and k + 2 < len(params) and params[k + 1] == 5:
                        colour = "c%d" % params[k + 2]
                        fg, bg = (colour, bg) if p == 38 else (fg, colour)
                        k += 2
                    elif p in (38, 48) and k + 4 < len(params) and params[k + 1] == 2:
                        colour = "#%02x%02x%02x" % tuple(params[k + 2:k + 5])
                        fg, bg = (colour, bg) if p == 38 else (fg, colour)
                        k += 4
                    k += 1
                i = m.end()
                continue
            m = OTHER_ESCAPE.match(line, i) if line[i] == "\x1b" else None
            if m:
                i = m.end()
                continue
            row.append((line[i], fg, bg, attrs))
            i += 1
        rows.append(row)
    return rows + [[] for _ in range(HEIGHT - len(rows))]


def row_text(row):
    return "".join(cell[0] for cell in row).rstrip()


NAMES = {"linux": "emulated PC", "pc": "QEMU's PC", "card": "guest's card"}


def describe_difference(linux, other, name="pc"):
    lines = []
    label = NAMES[name] + ":"
    for n, (a, b) in enumerate(zip(linux, other)):
        if a == b:
            continue
        column = next((c for c in range(max(len(a), len(b)))
                       if c >= len(a) or c >= len(b) or a[c] != b[c]), 0)
        lines.append("row %d differs from column %d:\n    emulated PC:  %r\n    %-13s %r\n"
                     "    cells there: %r / %r" % (n + 1, column + 1, row_text(a), label, row_text(b),
                                                    a[column] if column < len(a) else None,
                                                    b[column] if column < len(b) else None))
        if len(lines) >= 4:
            lines.append("    ...")
            break
    return "\n".join(lines)


# ---------------------------------------------------------------- the machines

ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", TERM="tmux-256color")


class Side:
    """One machine in its pane, with its peer behind the card."""

    def __init__(self, name, command, args, peer):
        self.name = name
        self.peer = peer
        self.pane = harness.Pane("korvalin-agree-" + name, command[0], [*command[1:], *args], WIDTH,
                                 HEIGHT, env=ENV, utf8=True, keep_stderr=True, record_stty=True, poll=POLL)

    def cells(self):
        return cells_of(self.pane.tmux("capture-pane", "-p", "-e", "-N", "-t", "S"))

    def cursor(self):
        return self.pane.state("#{cursor_flag} #{cursor_x} #{cursor_y}")

    def peer_rate(self, rate):
        """The rate the peer's pty shows when the card is set to rate: QEMU's tty back-end rounds
        it to a rate of termios; the emulated PC sets it exactly."""
        return rate if self.name == "linux" else qemu_pc.tty_rate(rate)

    def exit_status(self):
        return self.pane.wait_for_exit()

    def stderr(self):
        return self.pane.stderr()

    def terminal_settings(self):
        """The terminal's settings (stty -g) before and after the run."""
        # The shell records the settings just after the status.
        harness.wait_for("the settings after the %s run" % self.name,
                         lambda: os.path.exists(os.path.join(self.pane.dir, "stty-after"))
                         and self.pane.stty("after"))
        return self.pane.stty("before"), self.pane.stty("after")

    def close(self):
        self.pane.close()
        self.peer.close()


class CardSide(Side):
    """korvalin --real-card in the booted card guest (card_test.CardGuest), on its pane and peer,
    which outlive the side."""

    def __init__(self, guest, args):
        self.name = "card"
        self.guest = guest
        self.peer = guest.peer
        self.pane = guest.pane
        self.ended = None
        guest.release_card()
        guest.drain()
        self.settings_before = self._settings()
        guest.start_korvalin(" ".join(shlex.quote(arg) for arg in ["--real-card", *args]), card_test.ENVIRONMENT)

    def _settings(self):
        status, output = self.guest.run("stty -g <&3")
        check(status == 0, "the guest's terminal settings: %s" % output)
        return output.strip()

    def exit_status(self):
        self.ended = self.guest.end_korvalin()
        return self.ended[0]

    def stderr(self):
        return self.ended[1] if self.ended else ""

    def terminal_settings(self):
        return self.settings_before, self._settings()

    def close(self):
        if self.ended is None:
            self.guest.kill_korvalin()
            self.ended = (None, "")


class Machines:
    """The machines, started together with the same program options. card_irq: the card's line
    on all (QEMU's isa-serial, the emulated card, the line the guest's card feeds on its emulated
    interrupt controllers). card: the booted card guest, or None for two machines."""

    def __init__(self, linux_binary, kernel, args, card_irq=5, host_options=(), card=None):
        self.sides = []
        try:
            for name in ("linux", "pc"):
                peer = PtyPeer()
                host = ["--line=" + peer.path, "--card-irq=%d" % card_irq, *host_options]
                command = [linux_binary] if name == "linux" else ["env", "PC_KERNEL=" + kernel, RUN_PC]
                self.sides.append(Side(name, command, host + list(args), peer))
            if card is not None:
                self.sides.append(CardSide(card, ["--card-irq=%d" % card_irq, *host_options, *args]))
        except BaseException:
            self.close()
            raise

    @property
    def linux(self):
        return self.sides[0]

    @property
    def pc(self):
        return self.sides[1]

    def close(self):
        for side in self.sides:
            side.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    # --- doing the same to both

    def keys(self, *keys):
        for side in self.sides:
            side.pane.keys(*keys)

    def text(self, text):
        for side in self.sides:
            side.pane.text(text)

    def send(self, data):
        for side in self.sides:
            side.peer.send(data)

    def send_at_rate(self, data, rate):
        """Sends data to both as a device at rate bit/s would (see qemu_pc.send_paced)."""
        qemu_pc.send_paced(self.send, data, rate)

    # --- looking at both

    def wait_text(self, text, row=None, deadline=DEADLINE):
        """Waits for text on both screens, for as long as each keeps changing (the bytes before it
        still coming in)."""
        for side in self.sides:
            def shown():
                rows = side.pane.rows()
                return text in (rows[row] if row is not None else "\n".join(rows))
            harness.wait_for("%r on the %s screen" % (text, side.name), shown, deadline,
                             side.pane.screen, POLL, progress=side.pane.screen)

    def wait_row(self, what, row, predicate, deadline=DEADLINE):
        for side in self.sides:
            harness.wait_for("%s on the %s screen" % (what, side.name),
                             lambda: predicate(side.pane.rows()[row]), deadline, side.pane.screen, POLL)

    def agree(self, what, deadline=DEADLINE):
        """Waits until all panes show the same cells and cursor, twice running, and returns the
        cells; fails showing where they differ once none has changed for deadline seconds."""
        start = moved = time.monotonic()
        last = None
        while True:
            now = [(side.cells(), side.cursor()) for side in self.sides]
            if all(screen == now[0] for screen in now) and now == last:
                return now[0][0]
            if now != last:
                moved = time.monotonic()
            if time.monotonic() - moved > deadline or time.monotonic() - start > harness.HANG:
                details = []
                for side, (cells, cursor) in zip(self.sides[1:], now[1:]):
                    if cells != now[0][0]:
                        details.append(describe_difference(now[0][0], cells, side.name))
                    if cursor != now[0][1]:
                        details.append("cursor (flag x y): emulated PC %s, %s %s" % (now[0][1], NAMES[side.name],
                                                                                     cursor))
                raise Failure("%s: the screens differ\n  %s" % (what, "\n  ".join(details)))
            last = now
            time.sleep(POLL * 2)

    def wait_received(self, expected):
        """Both peers get exactly the bytes expected."""
        for side in self.sides:
            got = side.peer.wait_received(expected)
            check(got == expected, "%s: the peer got %r, not %r" % (side.name, got, expected))

    def settle(self):
        """Start-up ends with two reads of the receiver that drop a byte held there; the peers send
        only once it is over: both OUT bits on, then Alt+1 twice (OUT1 off and on again)."""
        out_bits_on = "\u250211\u2502"
        self.wait_text(out_bits_on, STATUS_ROW)
        self.keys("M-1")
        for side in self.sides:
            harness.wait_for("OUT1 off on the %s screen" % side.name,
                             lambda: out_bits_on not in side.pane.rows()[STATUS_ROW], DEADLINE,
                             side.pane.screen, POLL)
        self.keys("M-1")
        self.wait_text(out_bits_on, STATUS_ROW)

    def exit_with_alt_x(self):
        """Alt+X: exit status 0 on both (QEMU's through isa-debug-exit), and the same text left."""
        self.keys("M-x")
        for side in self.sides:
            status = side.exit_status()
            check(status == 0, "%s: exit status %s; stderr: %s" % (side.name, status, side.stderr()))
        for side in self.sides:
            before, after = side.terminal_settings()
            check(side.pane.state("#{alternate_on}#{mouse_any_flag}#{cursor_flag}") == "001",
                  "%s: alternate screen, mouse reporting or hidden cursor left" % side.name)
            check(before == after, "%s: terminal settings not given back:\n before %s\n after  %s"
                  % (side.name, before, after))
        self.agree("the screen left after Alt+X")
        left = [row for row in self.linux.pane.rows() if row.strip()]
        check(left[-1] == "Exiting Korvalin. . .", "left: %r" % left)


def running(linux_binary, kernel, args, card_irq=5, card=None):
    machines = Machines(linux_binary, kernel, args, card_irq, card=card)
    try:
        machines.wait_text("Alt+X Exit", STATUS_ROW)
        machines.settle()
    except BaseException:
        machines.close()
        raise
    return machines


# ---------------------------------------------------------------- cases


def test_start_up_with_options(linux, kernel, card=None):
    # Interrupt mode on a master line, on a slave line with the options in the other spelling,
    # and polling; the status line shows what the options set, the window is cleared.
    for args, card_irq in ((["-a300", "-i5", "-b9600", "-p8N1"], 5),
                           (["/A300", "-iA", "-b57600", "-p7e1"], 10),
                           (["-a300", "-i0"], 5)):
        with Machines(linux, kernel, args, card_irq, card=card) as machines:
            machines.wait_text("Alt+X Exit", STATUS_ROW)
            machines.agree("start-up with %s" % " ".join(args))
            machines.exit_with_alt_x()


def test_prompts_and_the_card_check_at_an_empty_address(linux, kernel, card=None):
    # No options: the base address is asked for; 2F8 has nothing behind it on either machine
    # (QEMU's COM2 is left out), so the card check refuses it; any key asks again; 300 is taken,
    # then the interrupt line is asked for.
    with Machines(linux, kernel, []) as machines:
        machines.wait_text("Base Address")
        machines.agree("the base address prompt")
        machines.text("2F8")
        machines.agree("the address typed")
        machines.keys("Enter")
        machines.wait_text("Card was not found at that address!")
        machines.agree("the card check at 2F8")
        machines.text("x")
        machines.wait_text("Base Address")
        machines.agree("the prompt again")
        machines.text("300")
        machines.keys("Enter")
        machines.wait_text("interrupt")
        machines.agree("the interrupt prompt")
        machines.text("5")
        machines.keys("Enter")
        machines.wait_text("Alt+X Exit", STATUS_ROW)
        machines.agree("running after the prompts")
        machines.exit_with_alt_x()


def test_escape_at_the_card_check_ends_the_program(linux, kernel, card=None):
    with Machines(linux, kernel, []) as machines:
        machines.wait_text("Base Address")
        machines.text("2F8")
        machines.keys("Enter")
        machines.wait_text("Card was not found at that address!")
        machines.keys("Escape")
        for side in machines.sides:
            check(side.pane.wait_for_exit() == 0, "%s: exit status %s" % (side.name, side.pane.status()))
        machines.agree("the screen left after Esc")


def test_typed_and_received_bytes(linux, kernel, card=None):
    # Interrupt mode on line 5, polling, and interrupt mode on a slave line (IRQ 11).
    for args, card_irq in ((["-a300", "-i5", "-b9600", "-p8N1"], 5),
                           (["-a300", "-i0", "-b9600", "-p8N1"], 5),
                           (["-a300", "-iB", "-b19200", "-p8N1"], 11)):
        what = " ".join(args)
        with running(linux, kernel, args, card_irq, card) as machines:
            machines.text("AT+X=1")
            machines.keys("Enter")
            machines.wait_received(b"AT+X=1\r")
            for key, byte in (("C-c", b"\x03"), ("Escape", b"\x1b"), ("BSpace", b"\x08"), ("Tab", b"\t")):
                machines.keys(key)
                machines.wait_received(byte)
            machines.send(b"Hello from the peer\r\nsecond line\tafter a tab\r\n"
                          + bytes(range(0x80, 0xA0)) + b"\r\n\x01\x02\x1b[31m no colours\r\nlast")
            machines.wait_text("last")
            machines.agree("received bytes, %s" % what)
            # A line much longer than the screen, to the wrap and beyond the last row: scrolling.
            rate = int(next(arg for arg in args if arg.startswith("-b"))[2:])
            machines.send_at_rate(b"".join(b"%02d scrolled line\r\n" % n for n in range(30)) + b"x" * 100 + b"end",
                                  rate)
            machines.wait_text("xend")
            machines.agree("scrolled, %s" % what)
            machines.keys("M-c")  # clear screen
            machines.wait_row("a cleared window", 0, lambda text: text.strip() == "")
            machines.agree("Alt+C, %s" % what)
            machines.exit_with_alt_x()


def test_hex_panel(linux, kernel, card=None):
    with running(linux, kernel, ["-a300", "-i5", "-b9600", "-p8N1"], card=card) as machines:
        machines.keys("M-d")
        machines.agree("the hex panel opened")
        machines.send(bytes(range(0x00, 0x40)) + b"hex panel\r\n" + bytes(range(0xF0, 0x100)))
        machines.wait_text("hex panel")
        machines.agree("received bytes in the hex panel")
        machines.text("typed")
        for side in machines.sides:
            side.peer.wait_received(b"typed")
        machines.agree("typed bytes in the hex panel")
        machines.keys("M-d")
        machines.agree("the hex panel closed")
        machines.exit_with_alt_x()


# The rates the function keys choose (each peer's view of them: Side.peer_rate).
RATE_KEYS = (("F3", 2400), ("F2", 115200), ("F6", 14400), ("F7", 19200), ("F8", 28800), ("F9", 57600),
             ("F10", 38400), ("F5", 9600))


def test_rate_and_frame_changes(linux, kernel, card=None):
    with running(linux, kernel, ["-a300", "-i5", "-b9600", "-p8N1"], card=card) as machines:
        for side in machines.sides:
            harness.wait_for("9600 at the %s peer" % side.name, lambda: side.peer.exact_rate() == 9600)
        for key, rate in RATE_KEYS:
            machines.keys(key)
            for side in machines.sides:
                harness.wait_for("%d at the %s peer after %s" % (side.peer_rate(rate), side.name, key),
                                 lambda: side.peer.exact_rate() == side.peer_rate(rate))
            machines.agree("the status line after %s" % key)
        for key, frame in (("M-7", "7E1"), ("M-8", "8N1")):
            machines.keys(key)
            machines.wait_text(frame, STATUS_ROW)
            machines.agree("the status line after %s" % key)
            # A pty keeps no frame: 8 data bits, no parity, whatever the UART asks.
            for side in machines.sides:
                cflag = side.peer.settings()[2]
                check(cflag & termios.CSIZE == termios.CS8 and not cflag & termios.PARENB,
                      "%s: frame on the pty: cflag %o" % (side.name, cflag))
        # Alt+F: the frame prompt over the terminal, then a frame the two keys have not.
        machines.keys("M-f")
        machines.wait_text("Please enter the frame")
        machines.agree("the frame prompt")
        machines.text("7O2")
        machines.keys("Enter")
        machines.wait_text("7O2", STATUS_ROW)
        machines.agree("the status line after Alt+F 7O2")
        machines.keys("M-8")
        machines.wait_text("8N1", STATUS_ROW)
        # OUT2 off and on again: the status line shows it. (Nothing is sent meanwhile: QEMU's card
        # interrupts whatever OUT2 says.)
        machines.keys("M-2")
        machines.wait_text("\u250210\u2502", STATUS_ROW)
        machines.agree("the status line with OUT2 off")
        machines.keys("M-2")
        machines.wait_text("\u250211\u2502", STATUS_ROW)
        # After the changes the line still carries bytes both ways.
        machines.text("ok")
        machines.wait_received(b"ok")
        machines.send(b"still here")
        machines.wait_text("still here")
        machines.agree("bytes after the changes")
        machines.exit_with_alt_x()


def test_dtr_and_rts_from_the_start_and_by_key(linux, kernel, card=None):
    # DTR and RTS off from the start, then every note of Alt+T and Alt+R, with a key typed in each
    # RTS mode but flow control: behind the emulated PC's card a pty has no CTS, while QEMU's card
    # holds CTS on, so there a key would be sent on one machine and refused on the other.
    with running(linux, kernel, ["-a300", "-i5", "-b9600", "-p8N1", "-c0", "-f0"], card=card) as machines:
        machines.text("a")
        machines.wait_received(b"a")
        machines.agree("typed with DTR and RTS off from the start")
        for key, note, typed in (("M-t", "DTR on", "b"), ("M-r", "RTS/CTS flow control", None),
                                 ("M-r", "RTS per byte", "c"), ("M-r", "RTS on", "d"),
                                 ("M-r", "RTS off", "e"), ("M-t", "DTR off", "f")):
            machines.keys(key)
            machines.wait_text(note)
            if typed:
                machines.text(typed)
                machines.wait_received(typed.encode())
            machines.agree("after %s, %s" % (key, note))
        machines.exit_with_alt_x()


def test_help_screen_and_mouse(linux, kernel, card=None):
    with running(linux, kernel, ["-a300", "-i5", "-b9600", "-p8N1"], card=card) as machines:
        machines.keys("F1")
        machines.wait_text("Korvalin Help Screen")
        machines.agree("the help screen")
        machines.keys("Escape")
        machines.wait_text("Alt+X Exit", STATUS_ROW)
        machines.agree("back from the help screen")
        for side in machines.sides:
            harness.wait_for("mouse reporting on the %s side" % side.name,
                             lambda: side.pane.state("#{mouse_all_flag}#{mouse_sgr_flag}") == "11")
        # The pointer over the rate zone paints it; a click on the help zone shows the help.
        machines.text("\x1b[<35;22;25M")
        machines.agree("the pointer over the rate zone")
        machines.text("\x1b[<0;44;25M")
        machines.text("\x1b[<0;44;25m")
        machines.wait_text("Korvalin Help Screen")
        machines.agree("the help screen from a click")
        machines.keys("Escape")
        machines.wait_text("Alt+X Exit", STATUS_ROW)
        machines.exit_with_alt_x()


def test_command_key_and_scrollback(linux, kernel, card=None):
    # Korvalin's own part of the terminal on both machines: a burst looked back over with
    # Shift+PgUp and the wheel, a click back to the live screen, an Alt key by the command key's
    # letter, the list (which on the bare-metal PC says what needs an operating system), and the
    # rows left on the terminal at the end.
    with running(linux, kernel, ["-a300", "-i5", "-b9600", "-p8N1"], card=card) as machines:
        machines.send_at_rate(b"".join(b"%02d burst line\r" % n for n in range(60)), 9600)
        machines.wait_text("59 burst line")
        machines.agree("the burst")
        machines.keys("S-PPage")
        machines.wait_text("Scrollback: row 15 of 61", 0)
        machines.agree("a page back")
        machines.text("\x1b[<64;10;10M")
        machines.wait_text("Scrollback: row 12 of 61", 0)
        machines.agree("three rows more with the wheel")
        machines.text("\x1b[<0;10;10M\x1b[<0;10;10m")
        machines.wait_row("the live screen", 0, lambda text: "Scrollback" not in text)
        machines.agree("back to the live screen")
        machines.keys("C-]", "2")  # Alt+2: OUT2 off
        machines.wait_text("\u250210\u2502", STATUS_ROW)
        machines.agree("OUT2 off by the command key")
        machines.keys("C-]", "?")
        machines.wait_text("Korvalin's own commands: Ctrl+], then", 0)
        pc_list = "\n".join(machines.pc.pane.rows())
        check("quit Korvalin at once (not on this machine)" in pc_list, "the PC's list: %s" % pc_list)
        for side in machines.sides[:1] + machines.sides[2:]:
            check("not on this machine" not in "\n".join(side.pane.rows()), "the %s list lacks a command" % side.name)
        machines.keys("Escape")
        machines.wait_row("the list gone", 0, lambda text: "Korvalin's own" not in text)
        machines.agree("the list gone")
        machines.exit_with_alt_x()


def test_no_mouse(linux, kernel, card=None):
    # --no-mouse: the terminal's pointer is not asked for, and the program finds no mouse.
    with Machines(linux, kernel, ["-a300", "-i5"], host_options=["--no-mouse"], card=card) as machines:
        machines.wait_text("Alt+X Exit", STATUS_ROW)
        machines.agree("start-up with --no-mouse")
        for side in machines.sides:
            check(side.pane.state("#{mouse_any_flag}") == "0", "%s: mouse reporting on" % side.name)
        machines.exit_with_alt_x()


def test_terminal_given_back_when_qemu_is_killed(linux, kernel, card=None):
    # QEMU ended from outside (the program never says goodbye): run-pc.sh puts the terminal's
    # settings back and leaves the alternate screen, mouse reporting and the hidden cursor.
    with Machines(linux, kernel, ["-a300", "-i5"]) as machines:
        machines.wait_text("Alt+X Exit", STATUS_ROW)
        pane = machines.pc.pane
        harness.wait_for("raw mode", lambda: "-icanon" in subprocess.run(
            ["stty", "-a", "-F", pane.state("#{pane_tty}")], capture_output=True, text=True).stdout)
        qemu = subprocess.run(["pgrep", "-f", "-s", pane.state("#{pane_pid}"), "qemu-system-i386"],
                              capture_output=True, text=True).stdout.split()
        check(len(qemu) >= 1, "QEMU's process not found")
        for pid in qemu:
            os.kill(int(pid), signal.SIGTERM)
        status = pane.wait_for_exit()
        check(status != 0, "exit status %s after QEMU was killed" % status)
        harness.wait_for("the settings after the run",
                         lambda: os.path.exists(os.path.join(pane.dir, "stty-after")) and pane.stty("after"))
        check(pane.stty("before") == pane.stty("after"),
              "terminal settings not given back:\n before %s\n after  %s" % (pane.stty("before"), pane.stty("after")))
        check(pane.state("#{alternate_on}#{mouse_any_flag}#{cursor_flag}") == "001",
              "alternate screen, mouse reporting or hidden cursor left")


TESTS = [test_start_up_with_options, test_prompts_and_the_card_check_at_an_empty_address,
         test_escape_at_the_card_check_ends_the_program, test_typed_and_received_bytes, test_hex_panel,
         test_rate_and_frame_changes, test_dtr_and_rts_from_the_start_and_by_key,
         test_help_screen_and_mouse, test_command_key_and_scrollback, test_no_mouse,
         test_terminal_given_back_when_qemu_is_killed]


# ---------------------------------------------------------------- running


def main(argv):
    args = argv[1:]
    card_binary = None
    for arg in [arg for arg in args if arg == "--card" or arg.startswith("--card=")]:
        args.remove(arg)
        card_binary = os.path.abspath(arg[len("--card="):] if "=" in arg else card_test.DEFAULT_BINARY)
    linux = os.path.join(ROOT, "build", "korvalin")
    if args and not args[0].startswith("test_"):
        linux = os.path.abspath(args.pop(0))
    kernel_argv = [argv[0]]
    if args and args[0].endswith(".elf"):
        kernel_argv.append(args.pop(0))
    kernel, _ = boot_test.find_kernel(kernel_argv)
    selected = [test for test in TESTS if not args or test.__name__ in args]

    reason = None
    if qemu_pc.qemu_binary() is None:
        reason = "qemu-system-i386 is not installed (apt-get install qemu-system-x86)"
    elif kernel is None:
        reason = "korvalin-pc.elf cannot be built here (apt-get install g++-multilib)"
    elif shutil.which("tmux") is None:
        reason = "tmux is not installed"
    elif not os.access(linux, os.X_OK):
        reason = "the Linux build %s is not there (build the korvalin target)" % linux
    if reason is not None or card_binary is None:
        return qemu_pc.run_cases(selected, (linux, kernel), reason, Failure)
    with tempfile.TemporaryDirectory(prefix="korvalin-agree-card-") as folder:
        card, why_not = None, None
        if not os.access(card_binary, os.X_OK):
            why_not = "no korvalin at %s (build the korvalin_static target)" % card_binary
        elif not card_test.has_real_card(card_binary):
            why_not = card_test.PENDING["real card"]
        else:
            card, why_not = card_test.boot(card_binary, folder)
        if card is None:
            print("the guest's card takes no part: %s" % why_not)
        else:
            print("the guest's card takes part: booted %s in %.1f s" % (card.kernel_release, card.booted_in))
        try:
            return qemu_pc.run_cases(selected, (linux, kernel, card), None, Failure)
        finally:
            if card is not None:
                card.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
