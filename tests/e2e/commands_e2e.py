#!/usr/bin/env python3
"""End-to-end tests of the keyboard commands: the real korvalin binary in a detached 80x25 tmux
pane (its own server: tmux -L korvalin-commands-...), driven as a user would from start-up
through the prompts to Alt+X. Every wait polls the screen with a deadline.

Usage: commands_e2e.py PATH/TO/korvalin [TEST-NAME...]
The last line printed is "N passed, N failed"; the exit status is 1 when anything failed.
"""

import os
import sys

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check, run_tests  # noqa: E402

STATUS_ROW = 24  # 0-based, on the 25-row screen
PANEL_ROWS = range(20, 24)  # the hex panel in debug mode
ENV = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


class Pane(harness.Pane):
    """korvalin in a tmux pane, run by sh so that its exit status and the terminal settings it
    leaves behind can be read afterwards."""

    def __init__(self, binary, args=(), width=80, height=25):
        super().__init__("korvalin-commands", binary, args, width, height, env=ENV, utf8=True,
                         keep_stderr=True, record_stty=True)

    def status_line(self):
        return self.rows()[STATUS_ROW]

    def wait_for_status(self, *fields):
        return self.wait_for("status line with %s" % (fields,),
                             lambda: all(f in self.status_line() for f in fields))

    def mouse(self, button, column, row, release=False):
        """An SGR mouse report; column and row 0-based."""
        return "\x1b[<%d;%d;%d%s" % (button, column + 1, row + 1, "m" if release else "M")

    def exit_cleanly(self):
        self.keys("M-x")
        check(self.wait_for_exit() == 0, "exit status %s" % self.status())
        self.wait_for("the exit message last",
                      lambda: [r for r in self.rows() if r.strip()][-1] == "Exiting Korvalin. . .")
        check(self.state("#{alternate_on}") == "0", "still on the alternate screen")
        check(self.state("#{mouse_any_flag}#{mouse_sgr_flag}") == "00", "mouse reporting left on")
        check(self.stty("after") == self.stty("before"), "terminal settings not restored")


def panel_text(pane):
    return " ".join(pane.rows()[r].strip() for r in PANEL_ROWS).strip()


def window_text(pane, last_row):
    return "\n".join(pane.rows()[:last_row]).strip()


# ---------------------------------------------------------------- tests


def test_a_session_through_every_kind_of_command(binary):
    pane = Pane(binary)
    try:
        # Start-up through both prompts: the offered address, and line 5 (polling an address
        # where nothing answers, as below, would read a stream of FF bytes).
        pane.wait_for_text("0000H and FFFFH, or press ENTER for 300.")
        pane.keys("Enter")
        pane.wait_for_text("2 and F, or press ENTER for 0.  Enter 0 for polling mode.")
        pane.text("5")
        pane.keys("Enter")
        pane.wait_for_status("0300H", "IRQ 5", " 9600 Baud", "7E1")

        # Help, then a rate key.
        pane.keys("F1")
        pane.wait_for_text("Korvalin Help Screen")
        pane.wait_for_text("KORVALIN -i5 -a300 -b9600 -p7E1")
        pane.keys("F3")
        pane.wait_for_status(" 2400 Baud")

        # Debug layout: the window is cleared and received bytes show in hex above the status line.
        pane.keys("M-d")
        pane.wait_for("the help text to go", lambda: "Help Screen" not in pane.screen())
        pane.text("hi")
        pane.wait_for_text("hhii")
        pane.wait_for("the hex panel", lambda: panel_text(pane) == "68 69")
        check(pane.rows()[0] == "hhii", "first row %r" % pane.rows()[0])

        # Alt+B to an address where nothing answers: the not-found text, then the override.
        pane.keys("M-b")
        pane.wait_for_text("0000H and FFFFH, or press ENTER for 300.")
        check(panel_text(pane) == "68 69", "the hex panel left the screen during the prompt")
        pane.text("2e8")
        pane.keys("Enter")
        pane.wait_for_text("Card was not found at that address!")
        for line in ("Press a key to try again, or ESC to exit.",
                     "If you are certain that you received this message in error,",
                     'press SHIFT-O (capital letter "o") now to override and continue.'):
            check(line in pane.screen(), "not-found text lacks %r" % line)
        pane.text("o")  # lower case: asks again
        pane.wait_for_text("or press ENTER for 2E8.")
        pane.keys("Enter")
        pane.wait_for_text("Card was not found at that address!")
        pane.text("O")
        pane.wait_for_status("02E8H", " 2400 Baud")
        pane.wait_for("the terminal back from the snapshot",
                      lambda: pane.rows()[0] == "hhii" and panel_text(pane) == "68 69")

        # Nothing answers at 2E8: a typed key is only echoed.
        pane.text("x")
        pane.wait_for_text("hhiix")

        # Back to the card at 300: the loopback answers again.
        pane.keys("M-b")
        pane.wait_for_text("or press ENTER for 2E8.")
        pane.text("300")
        pane.keys("Enter")
        pane.wait_for_status("0300H", " 2400 Baud")
        pane.text("y")
        pane.wait_for_text("hhiixyy")
        pane.wait_for("the panel going on", lambda: panel_text(pane) == "68 69 79")

        # Alt+D again: one blank window down to the status line.
        pane.keys("M-d")
        pane.wait_for("a blank window", lambda: window_text(pane, STATUS_ROW) == "")
        pane.text("z")
        pane.wait_for("zz on the first row", lambda: pane.rows()[0] == "zz")
        check(panel_text(pane) == "", "hex shown outside debug mode")

        pane.exit_cleanly()
    finally:
        pane.close()


def test_help_example_options_start_in_interrupt_mode(binary):
    pane = Pane(binary, ["-i5", "-a300", "-b9600", "-p7E1"])
    try:
        pane.wait_for_status("0300H", "IRQ 5", " 9600 Baud", "7E1")
        check("Base Address" not in pane.screen(), "the card check ran")
        pane.text("abc")
        pane.wait_for_text("aabbcc")
        pane.exit_cleanly()
    finally:
        pane.close()


def test_interrupt_line_key_and_refused_line(binary):
    pane = Pane(binary, ["-a300", "-i5", "--card-irq=3"])
    try:
        pane.wait_for_status("IRQ 5")
        pane.text("q")  # the card is on line 3: nothing comes back yet
        pane.wait_for_text("q")
        pane.keys("M-i")
        pane.wait_for_text("2 and F, or press ENTER for 5.  Enter 0 for polling mode.")
        pane.text("1")  # refused: the line stays 5
        pane.keys("Enter")
        pane.wait_for_status("IRQ 5")
        pane.keys("M-i")
        pane.wait_for_text("or press ENTER for 5.")
        pane.text("3")
        pane.keys("Enter")
        pane.wait_for_status("IRQ 3")
        pane.text("r")
        pane.wait_for("r to come back", lambda: pane.rows()[0].endswith("rr"))
        pane.exit_cleanly()
    finally:
        pane.close()


def test_format_and_out_keys(binary):
    pane = Pane(binary, ["-a300", "-i0"])
    try:
        pane.wait_for_status("7E1", "\u250211\u2502")
        pane.keys("M-8")
        pane.wait_for_status("8N1")
        pane.keys("M-7")
        pane.wait_for_status("7E1")
        pane.keys("M-1")
        pane.wait_for_status("\u250201\u2502")
        pane.keys("M-2")
        pane.wait_for_status("\u250200\u2502")
        pane.keys("F2")
        pane.wait_for_status("     0 Baud")
        pane.keys("F10")
        pane.wait_for_status("38400 Baud")
        pane.exit_cleanly()
    finally:
        pane.close()


def test_a_24_row_terminal_keeps_the_status_line_and_the_cursor_row_in_view(binary):
    pane = Pane(binary, ["-a300", "-i5"], height=24)
    try:
        pane.wait_for_text("Terminal 80x24, screen 80x25: 1 row not shown")
        pane.wait_for("the status line on the pane's last row",
                      lambda: all(f in pane.rows()[23] for f in ("0300H", "IRQ 5", "Alt+X Exit")))
        for n in range(30):  # typed lines come back round the loopback plug, the window scrolls
            pane.text("L%02d" % n)
            pane.keys("Enter")
        pane.wait_for("the last line above the status line",
                      lambda: pane.rows()[20].startswith("LL2299"), progress=pane.screen)
        # Screen rows 1-23 above the status line; the cursor on the window's last row.
        check(pane.state("#{cursor_y}") == "22", "cursor on row %s" % pane.state("#{cursor_y}"))
        check("Alt+X Exit" in pane.rows()[23], "status line gone: %r" % pane.rows()[23])
        pane.wait_for("the note to go", lambda: "Terminal 80x24" not in pane.screen())
        check(pane.rows()[0].startswith("LL1199"), "top row %r" % pane.rows()[0])
        pane.exit_cleanly()
    finally:
        pane.close()


def test_in_a_24_row_terminal_the_first_row_is_in_view_and_a_key_takes_the_note_away(binary):
    pane = Pane(binary, ["-a300", "-i5"], height=24)
    try:
        pane.wait_for_text("Terminal 80x24, screen 80x25: 1 row not shown")
        # The main loop has started once the OUT bits show as set: the screen is settled.
        pane.wait_for("the main loop", lambda: "\u250211\u2502" in pane.rows()[23])
        # The screen's first row, where the cursor starts, is shown below the note, cursor and all.
        pane.wait_for("the cursor below the note",
                      lambda: pane.state("#{cursor_flag} #{cursor_x} #{cursor_y}") == "1 0 1")
        check("Terminal 80x24" in pane.rows()[0], "the note went by itself")
        pane.text("hello")  # typed and echoed, and back round the loopback plug
        pane.wait_for("hello at once, the note gone",
                      lambda: pane.rows()[0].startswith("hheelllloo") and "Terminal 80x24" not in pane.screen(),
                      deadline=3.0)
        check(pane.state("#{cursor_x} #{cursor_y}") == "10 0", "cursor at %s" % pane.state("#{cursor_x} #{cursor_y}"))
        pane.exit_cleanly()
    finally:
        pane.close()


def test_a_50_row_screen_in_a_24_row_terminal_shows_its_status_line(binary):
    pane = Pane(binary, ["-a300", "-i5", "--rows=50"], height=24)
    try:
        pane.wait_for_text("Terminal 80x24, screen 80x50: 26 rows not shown")
        pane.wait_for("the status line on the pane's last row",
                      lambda: all(f in pane.rows()[23] for f in ("0300H", "IRQ 5", "Alt+X Exit")))
        pane.exit_cleanly()
    finally:
        pane.close()


def test_escape_on_the_not_found_screen_while_running(binary):
    pane = Pane(binary, ["-a300", "-i5"])
    try:
        pane.wait_for_status("Baud")
        pane.keys("M-b")
        pane.wait_for_text("Base Address")
        pane.text("2e8")
        pane.keys("Enter")
        pane.wait_for_text("Card was not found at that address!")
        pane.keys("Escape")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
        pane.wait_for_text("Exiting Korvalin. . .")
    finally:
        pane.close()


def test_mouse_clicks_on_the_status_line(binary):
    pane = Pane(binary, ["-a300", "-i5", "-b57600"])
    try:
        pane.wait_for_status("57600 Baud")
        pane.wait_for("mouse reporting", lambda: pane.state("#{mouse_all_flag}#{mouse_sgr_flag}") == "11")
        # Press and release in one write: still a click. Left on the rate zone wraps 57600 to 1200.
        pane.text(pane.mouse(0, 22, STATUS_ROW) + pane.mouse(0, 22, STATUS_ROW, release=True))
        pane.wait_for_status(" 1200 Baud")
        # Right steps down, wrapping 1200 to 57600.
        pane.text(pane.mouse(2, 22, STATUS_ROW) + pane.mouse(2, 22, STATUS_ROW, release=True))
        pane.wait_for_status("57600 Baud")
        # The format zone, then OUT1 (OUT2 would gate off the card's interrupt).
        pane.text(pane.mouse(0, 33, STATUS_ROW) + pane.mouse(0, 33, STATUS_ROW, release=True))
        pane.wait_for_status("8N1")
        pane.text(pane.mouse(0, 37, STATUS_ROW) + pane.mouse(0, 37, STATUS_ROW, release=True))
        pane.wait_for_status("\u250201\u2502")
        # Hovering lights the help zone alone; a click there shows the help text.
        pane.text(pane.mouse(35, 44, STATUS_ROW))
        pane.wait_for("the help zone in green",
                      lambda: "42m" in pane.row_with_colours(STATUS_ROW).split("F1 Help")[0].split("\u2502")[-1])
        check("42m" not in pane.row_with_colours(STATUS_ROW).split("F1 Help")[0].rsplit("\u2502", 1)[0],
              "another zone lit as well")
        pane.text(pane.mouse(0, 44, STATUS_ROW))
        pane.text(pane.mouse(0, 44, STATUS_ROW, release=True))
        pane.wait_for_text("Korvalin Help Screen")
        check(pane.status() is None, "korvalin ended")
        # The clear zone.
        pane.text(pane.mouse(0, 55, STATUS_ROW) + pane.mouse(0, 55, STATUS_ROW, release=True))
        pane.wait_for("a blank window", lambda: window_text(pane, STATUS_ROW) == "")
        # The address zone opens the card check over the terminal and puts the terminal back.
        pane.text("k")
        pane.wait_for_text("kk")
        pane.text(pane.mouse(0, 4, STATUS_ROW) + pane.mouse(0, 4, STATUS_ROW, release=True))
        pane.wait_for_text("or press ENTER for 300.")
        pane.keys("Enter")
        pane.wait_for("the terminal back from the snapshot", lambda: pane.rows()[0] == "kk")
        pane.exit_cleanly()
    finally:
        pane.close()


def test_typed_letters_at_an_empty_address_are_only_letters(binary):
    # Polling an address where nothing answers: the status reads 0xFF, which is no data, so keys
    # are still taken. Each of the first seven letters is x + 0x80 for a command key (Alt+X, U, C,
    # B, 2, 8, 7); typed, they are letters without a code page 437 code and are not sent at all.
    pane = Pane(binary, ["-a3f8", "-i0", "--no-mouse"])
    try:
        pane.wait_for_status("03F8H", "IRQ X", "7E1", "\u250211\u2502")
        pane.text("\u00f8\u00f5\u00e3\u00c2\u00c0\u00b8\u00a6")
        pane.text("\u00e9z")  # e acute has a code of its own: sent and echoed
        pane.wait_for("the echo", lambda: pane.rows()[0].startswith("\u00e9z"))
        check(pane.rows()[0].rstrip() == "\u00e9z", "row 1: %r" % pane.rows()[0])
        pane.wait_for_status("03F8H", "IRQ X", "7E1", "\u250211\u2502")
        check("Base Address" not in pane.screen(), "a letter opened the address prompt")
        pane.exit_cleanly()
    finally:
        pane.close()


TESTS = [
    test_a_session_through_every_kind_of_command,
    test_help_example_options_start_in_interrupt_mode,
    test_interrupt_line_key_and_refused_line,
    test_format_and_out_keys,
    test_escape_on_the_not_found_screen_while_running,
    test_mouse_clicks_on_the_status_line,
    test_typed_letters_at_an_empty_address_are_only_letters,
    test_a_24_row_terminal_keeps_the_status_line_and_the_cursor_row_in_view,
    test_in_a_24_row_terminal_the_first_row_is_in_view_and_a_key_takes_the_note_away,
    test_a_50_row_screen_in_a_24_row_terminal_shows_its_status_line,
]


def main():
    return run_tests(TESTS)


if __name__ == "__main__":
    sys.exit(main())
