"""The bare-metal kernel booted on QEMU's PC (TCG, no KVM), headless: the start-up screen,
received bytes reaching the screen in interrupt mode on master and slave lines and in polling mode,
and the PC's own PS/2 keyboard and mouse (pointer and clicks on the status line, --no-mouse).
Skips, saying why, when QEMU or the i386 toolchain is missing.

Usage: boot_test.py [PATH/TO/korvalin-pc.elf] [TEST-NAME...]
   (default: build-pc/korvalin-pc.elf, built with scripts/build-pc.sh --no-install when missing)
The last line is "N passed, N failed" (", N skipped" when skipped)."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_pc  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEADLINE = 30.0  # seconds for anything to show (TCG on a loaded machine)
HANG = 300.0  # seconds a wait on a screen that keeps changing may take in all
STATUS_ROW = 24
WINDOW_ATTRIBUTE = 0x1F    # white on blue: the cleared terminal window
RECEIVED_ATTRIBUTE = 0x1E  # yellow on blue: a received byte
HOVER_BACKGROUND = 0x2     # green: the status-line zone under the mouse pointer
COUNTS_PER_COLUMN = 8      # PS/2 motion counts the kernel takes for one column
COUNTS_PER_ROW = 16        # ... and for one row
# Columns (0-based) of the status-line zones a click acts on.
BASE_ZONE, IRQ_ZONE, RATE_ZONE, FORMAT_ZONE = (2, 8), (10, 16), (18, 29), (31, 35)
OUT1_ZONE, OUT2_ZONE, HELP_ZONE, CLEAR_ZONE, EXIT_ZONE = (37, 37), (38, 38), (40, 48), (50, 64), (66, 77)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_screen(pc, what, predicate, deadline=DEADLINE):
    """The screen once predicate holds for it. Fails once the screen has not changed for deadline
    seconds (a slow machine is still moving), or after HANG seconds in all."""
    start = moved = time.monotonic()
    last = None
    while True:
        screen = pc.screen()
        if predicate(screen):
            return screen
        if screen.data != last:
            last, moved = screen.data, time.monotonic()
        if time.monotonic() - moved > deadline or time.monotonic() - start > HANG:
            raise Failure("timed out waiting for %s; screen:\n%s" % (what, screen.text()))
        time.sleep(0.1)


def started(screen):
    """The status line is drawn and the terminal window cleared: the main loop runs. (Bytes that
    come before the window is cleared are dropped with it.)"""
    return "Alt+X Exit" in screen.row_text(STATUS_ROW) and screen.attribute(0, 0) == WINDOW_ATTRIBUTE


def hovered(screen):
    """The columns (first, last) of the status line shown as under the pointer, or None."""
    columns = [column for column in range(qemu_pc.COLUMNS)
               if screen.attribute(STATUS_ROW, column) >> 4 == HOVER_BACKGROUND]
    return (columns[0], columns[-1]) if columns else None


def wait_hovered(pc, zone, what):
    """Waits until the status line shows zone (first, last) under the pointer, or none when None."""
    return wait_screen(pc, "%s: %s under the pointer" % (what, zone or "no zone"), lambda s: hovered(s) == zone)


class StatusPointer:
    """QEMU's PS/2 mouse moved along the status line, where the program confines the pointer. The
    pointer is first pushed against the left edge, so that where it is, in counts, is known."""

    def __init__(self, pc):
        self.pc = pc
        pc.mouse_move(-2 * COUNTS_PER_COLUMN)
        self.x = 0

    def to_column(self, column):
        target = column * COUNTS_PER_COLUMN + COUNTS_PER_COLUMN // 2  # the middle of the cell
        self.pc.mouse_move(target - self.x)
        self.x = target

    def to_right_edge(self):
        self.pc.mouse_move(2 * qemu_pc.MOUSE_STEP)
        self.x = qemu_pc.COLUMNS * COUNTS_PER_COLUMN - 1

    def click(self, buttons=1):
        self.pc.mouse_buttons(buttons)
        self.pc.mouse_buttons(0)


def status_column(zone):
    """The middle column of a zone (first, last)."""
    return (zone[0] + zone[1]) // 2


def test_start_up_screen(kernel):
    # The options decide what the status line shows; the window above it is cleared white on blue.
    cases = [
        ("-a300 -i5 -b9600 -p8N1", ["0300H", "IRQ 5", " 9600 Baud", "8N1", "F1 Help", "Alt+X Exit"]),
        ("/A300 -iA -b57600 -p7e1", ["0300H", "IRQ A", "57600 Baud", "7E1"]),
        ("-a300 -i0", ["0300H", "IRQ X", " 9600 Baud", "7E1"]),  # X: polling
    ]
    for args, expected in cases:
        with qemu_pc.QemuPc(kernel, args) as pc:
            screen = wait_screen(pc, "the status line with %r" % args, started)
            print("  %r: in the main loop %.2f s after QEMU started" % (args, time.monotonic() - pc.started_at))
            status = screen.row_text(STATUS_ROW)
            for text in expected:
                check(text in status, "%r: %r not in the status line %r" % (args, text, status))
            for row in (0, 12, STATUS_ROW - 1):
                for column in (0, 79):
                    check(screen.attribute(row, column) == WINDOW_ATTRIBUTE and screen.char(row, column) == 0x20,
                          "%r: cell %d,%d is not a white-on-blue blank" % (args, row, column))


def test_received_bytes_reach_the_screen(kernel):
    # (QEMU's line for the card, the program's -i option): the master's lines, the slave's, a
    # card on bus line 2 (which a PC routes to IRQ9 and its BIOS passes on to vector 0x0A), and
    # polling with the card's line left unused.
    cases = [(5, "5"), (3, "3"), (10, "A"), (11, "B"), (9, "2"), (5, "0")]
    for card_irq, option in cases:
        args = "-a300 -i%s -b9600 -p8N1" % option
        with qemu_pc.QemuPc(kernel, args, card_irq=card_irq) as pc:
            wait_screen(pc, "start-up with %r" % args, started)
            pc.send(b"Hello, line %d\rsecond row" % card_irq)
            first = "Hello, line %d" % card_irq
            screen = wait_screen(pc, "received text with irq=%d, %r" % (card_irq, args),
                                 lambda s: s.row_text(1).startswith("second row"))
            check(screen.row_text(0).startswith(first), "row 1 is %r" % screen.row_text(0))
            check(screen.attribute(0, 0) == RECEIVED_ATTRIBUTE,
                  "received text in attribute 0x%02X" % screen.attribute(0, 0))


def test_a_card_on_another_line_is_not_heard(kernel):
    # The card interrupts on line 5 while the program waits on line 3: line 5 stays masked and
    # nothing reaches the screen. A machine that handed every interrupt to the program would show it.
    with qemu_pc.QemuPc(kernel, "-a300 -i3 -b9600 -p8N1", card_irq=5) as pc:
        wait_screen(pc, "start-up", started)
        pc.send(b"not for line 3")
        time.sleep(1.0)
        screen = pc.screen()
        check(screen.row_text(0).strip() == "", "row 1 shows %r" % screen.row_text(0))


def test_a_burst_is_taken_whole(kernel):
    # QEMU lands each byte as soon as the last is read, so within each piece interrupts come back
    # to back; every byte must still be shown, in order, across rows. The pieces follow at the
    # line's rate, as a device sends them: all at once, a burst three times the program's receive
    # buffer overran it now and then on a busy host.
    lines = [b"%02d abcdefghijklmnopqrstuvwxyz 0123456789" % n for n in range(20)]
    with qemu_pc.QemuPc(kernel, "-a300 -i5 -b57600 -p8N1") as pc:
        wait_screen(pc, "start-up", started)
        pc.send_at_rate(b"\r".join(lines), 57600, chunk=64)
        screen = wait_screen(pc, "the last of the burst", lambda s: s.row_text(19).startswith("19 "))
        for n, line in enumerate(lines):
            check(screen.row_text(n).startswith(line.decode()), "row %d is %r" % (n + 1, screen.row_text(n)))


def test_keys_of_the_pcs_own_keyboard(kernel):
    # With no console on COM1 the keys come from the PS/2 keyboard (IRQ 1): F1 shows the help,
    # Alt+C clears the window, F9 sets 57600 bits/s, Alt+X ends the program with exit code 0
    # through isa-debug-exit.
    with qemu_pc.QemuPc(kernel, "-a300 -i5 -b9600 -p8N1") as pc:
        wait_screen(pc, "start-up", started)
        pc.monitor("sendkey f1")
        wait_screen(pc, "the help screen", lambda s: "Korvalin Help Screen" in s.text())
        pc.monitor("sendkey alt-c")
        wait_screen(pc, "the window cleared", lambda s: "Korvalin Help Screen" not in s.text())
        pc.monitor("sendkey f9")
        wait_screen(pc, "57600 on the status line", lambda s: "57600 Baud" in s.row_text(STATUS_ROW))
        pc.monitor("sendkey alt-x")
        check(pc.wait_exit(DEADLINE) == 0, "exit code not 0")


def test_the_mouse_pointer_on_the_status_line(kernel):
    # With no console on COM1 the pointer is the PS/2 mouse (IRQ 12), 8 counts a column. The
    # program puts it at column 0 of the status row and confines it there: moving onto a zone
    # shows the zone in green, a separator between zones shows none. Each step is read back,
    # and each differs from the one before, so a move that went astray shows at once.
    steps = [  # (column moved to, the zone shown under the pointer)
        (2, BASE_ZONE), (9, None), (10, IRQ_ZONE), (17, None), (29, RATE_ZONE), (30, None),
        (37, OUT1_ZONE), (38, OUT2_ZONE), (39, None), (77, EXIT_ZONE), (78, None),
    ]
    with qemu_pc.QemuPc(kernel, "-a300 -i5 -b9600 -p8N1") as pc:
        screen = wait_screen(pc, "start-up", started)
        check(hovered(screen) is None, "a zone under the pointer at start: %s" % (hovered(screen),))
        pointer = StatusPointer(pc)
        for column, zone in steps:
            pointer.to_column(column)
            wait_hovered(pc, zone, "at column %d" % column)
        # Pushed past the right edge the pointer stops at column 79: two columns back is 77.
        pointer.to_right_edge()
        pointer.to_column(77)
        wait_hovered(pc, EXIT_ZONE, "back from the right edge")
        # Off the status row the pointer is on no zone; pushed down past the bottom it is back on
        # the status row, where it was.
        pc.mouse_move(0, -2 * COUNTS_PER_ROW)
        wait_hovered(pc, None, "two rows up")
        pc.mouse_move(0, 4 * COUNTS_PER_ROW)
        wait_hovered(pc, EXIT_ZONE, "down again past the bottom")


def test_mouse_clicks_on_the_status_line(kernel):
    # A click runs the command of the zone where the button went down, on its release: the left
    # button steps the rate up (57600 wraps to 1200), the right button down; the format, OUT1,
    # help and clear zones; a press carried to another zone acts where it began; the exit zone
    # ends the program with exit code 0.
    clicks = [  # (zone, buttons, what the click shows, on the screen)
        (RATE_ZONE, 1, "the rate up from 57600 to 1200", lambda s: " 1200 Baud" in s.row_text(STATUS_ROW)),
        (RATE_ZONE, 2, "the rate down from 1200 to 57600", lambda s: "57600 Baud" in s.row_text(STATUS_ROW)),
        (FORMAT_ZONE, 1, "the format 7E1", lambda s: " 7E1 " in s.row_text(STATUS_ROW)),
        (OUT1_ZONE, 1, "OUT1 off", lambda s: s.row_text(STATUS_ROW)[OUT1_ZONE[0]:OUT2_ZONE[1] + 1] == "01"),
        (HELP_ZONE, 1, "the help screen", lambda s: "Korvalin Help Screen" in s.text()),
        (CLEAR_ZONE, 1, "the window cleared", lambda s: "Korvalin Help Screen" not in s.text()),
    ]
    with qemu_pc.QemuPc(kernel, "-a300 -i5 -b57600 -p8N1") as pc:
        wait_screen(pc, "start-up", started)
        pointer = StatusPointer(pc)
        for zone, buttons, what, shows in clicks:
            pointer.to_column(status_column(zone))
            wait_hovered(pc, zone, "before the click for " + what)
            pointer.click(buttons)
            wait_screen(pc, what, shows)
        pointer.to_column(status_column(FORMAT_ZONE))
        wait_hovered(pc, FORMAT_ZONE, "before the press on the format")
        pc.mouse_buttons(1)
        pointer.to_column(status_column(RATE_ZONE))
        pc.mouse_buttons(0)
        screen = wait_screen(pc, "the format 8N1 from a press on it released on the rate",
                             lambda s: " 8N1 " in s.row_text(STATUS_ROW) and hovered(s) == RATE_ZONE)
        check("57600 Baud" in screen.row_text(STATUS_ROW), "the release on the rate changed it: %r"
              % screen.row_text(STATUS_ROW))
        pointer.to_column(status_column(EXIT_ZONE))
        wait_hovered(pc, EXIT_ZONE, "before the click on exit")
        pointer.click()
        check(pc.wait_exit(DEADLINE) == 0, "exit code not 0")


def test_no_mouse_ignores_the_mouse(kernel):
    # Booted with --no-mouse the program has no pointer: the same moves and clicks that change the
    # rate and end the program show nothing and change nothing. The keyboard still works.
    with qemu_pc.QemuPc(kernel, "--no-mouse -a300 -i5 -b9600 -p8N1") as pc:
        wait_screen(pc, "start-up", started)
        before = pc.screen().row_text(STATUS_ROW)
        pointer = StatusPointer(pc)
        for zone in (RATE_ZONE, EXIT_ZONE):
            pointer.to_column(status_column(zone))
            pointer.click()
        time.sleep(1.0)  # the clicks act within a fraction of this with a mouse
        check(pc.process.poll() is None, "the program ended on a click")
        screen = pc.screen()
        check(screen.row_text(STATUS_ROW) == before and hovered(screen) is None,
              "the status line changed: %r, %s under the pointer" % (screen.row_text(STATUS_ROW), hovered(screen)))
        pc.monitor("sendkey f9")
        wait_screen(pc, "57600 on the status line", lambda s: "57600 Baud" in s.row_text(STATUS_ROW))
        pc.monitor("sendkey alt-x")
        check(pc.wait_exit(DEADLINE) == 0, "exit code not 0")


TESTS = [test_start_up_screen, test_received_bytes_reach_the_screen, test_a_card_on_another_line_is_not_heard,
         test_a_burst_is_taken_whole, test_keys_of_the_pcs_own_keyboard, test_the_mouse_pointer_on_the_status_line,
         test_mouse_clicks_on_the_status_line, test_no_mouse_ignores_the_mouse]


def toolchain_present():
    probe = subprocess.run(["g++", "-m32", "-ffreestanding", "-fsyntax-only", "-x", "c++", "-std=c++20", "-"],
                           input=b"#include <string>\n", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


def find_kernel(argv):
    """The kernel to boot and the test names asked for. Without a path the kernel is brought up
    to date first (when the toolchain is here); None when there is none to boot."""
    if len(argv) > 1 and argv[1].endswith(".elf"):
        return os.path.abspath(argv[1]), argv[2:]
    kernel = os.path.join(ROOT, "build-pc", "korvalin-pc.elf")
    if toolchain_present():
        built = subprocess.run([os.path.join(ROOT, "scripts", "build-pc.sh"), "--no-install"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if built.returncode != 0:
            sys.stderr.write(built.stderr.decode(errors="replace"))
            raise SystemExit("boot_test: korvalin-pc.elf did not build")
    return (kernel if os.path.exists(kernel) else None), argv[1:]


def main(argv):
    kernel, wanted = find_kernel(argv)
    selected = [test for test in TESTS if not wanted or test.__name__ in wanted]
    reason = None
    if qemu_pc.qemu_binary() is None:
        reason = "qemu-system-i386 is not installed (apt-get install qemu-system-x86)"
    elif kernel is None:
        reason = "korvalin-pc.elf cannot be built here (apt-get install g++-multilib)"
    return qemu_pc.run_cases(selected, (kernel,), reason, Failure)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
