#!/usr/bin/env python3
"""End-to-end tests of the host's command key and scrollback: the real korvalin binary in a
detached tmux pane (its own server), with a real peer on a pty where the line matters. The
command key at every prompt and screen and while Alt+U runs, each run ending with the terminal
given back; a burst looked back over to its first line while more comes in, then left in the
terminal's own scrollback; a file typed at the line's pace; a command run with the line.

Usage: host_keys_e2e.py PATH/TO/korvalin [TEST-NAME...]
The last line printed is "N passed, N failed"; the exit status is 1 when anything failed.
"""

import contextlib
import os
import re
import shlex
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check, run_tests  # noqa: E402
from peer_e2e import ENV, PtyPeer, wait_for  # noqa: E402

STATUS_ROW = 24
QUIT_STATUS = 3
LIST_TITLE = "Korvalin's own commands: Ctrl+], then"


class Pane(harness.Pane):
    """korvalin in a tmux pane, its exit status, stderr and terminal settings kept."""

    def __init__(self, binary, args=(), width=80, height=25):
        super().__init__("korvalin-keys", binary, args, width, height, env=ENV, utf8=True,
                         keep_stderr=True, record_stty=True, poll=0.02)

    def settle(self):
        """Start-up ends with two reads of the receiver that drop a byte held there: a peer sends
        only once it is over, both OUT bits on and then Alt+1 twice (OUT1 off and on again)."""
        def out_bits_on():
            return "\u250211\u2502" in self.rows()[STATUS_ROW]
        self.wait_for("both OUT bits on", out_bits_on)
        self.keys("M-1")
        self.wait_for("OUT1 off", lambda: not out_bits_on())
        self.keys("M-1")
        self.wait_for("OUT1 on again", out_bits_on)

    def command(self, *keys):
        """The command key, then keys."""
        self.keys("C-]")
        if keys:
            self.keys(*keys)

    def history(self):
        """Every line of the pane and its scrollback, blank lines left out."""
        text = self.tmux("capture-pane", "-p", "-t", "S", "-S", "-", "-E", "-")
        return [line.rstrip() for line in text.split("\n") if line.strip()]

    def check_given_back(self, status):
        got = self.wait_for_exit()
        check(got == status, "exit status %s, expected %s; stderr %r" % (got, status, self.stderr()))
        check(self.state("#{alternate_on}") == "0", "still on the alternate screen")
        check(self.state("#{mouse_any_flag}#{mouse_all_flag}#{mouse_sgr_flag}") == "000",
              "mouse reporting left on")
        check(self.state("#{cursor_flag}") == "1", "cursor left hidden")
        harness.wait_for("the settings after the run",
                         lambda: os.path.exists(os.path.join(self.dir, "stty-after")))
        check(self.stty("after") == self.stty("before"),
              "terminal settings not given back:\n before %s\n after  %s"
              % (self.stty("before"), self.stty("after")))


@contextlib.contextmanager
def running(binary, args):
    """korvalin past start-up in a pane, closed afterwards."""
    pane = Pane(binary, args)
    try:
        pane.wait_for_text("Baud")
        yield pane
    finally:
        pane.close()


def in_order(lines, wanted):
    """Whether the wanted lines appear among lines in that order (others may come between)."""
    at = 0
    for line in lines:
        if at < len(wanted) and line == wanted[at]:
            at += 1
    return at == len(wanted)


def show_list_and_quit(pane):
    """The list over whatever is on the screen, gone on the next key (which reaches nothing: the
    screen is as it was), then q: korvalin ends at once with the quit status and gives the
    terminal back."""
    before = pane.screen()
    pane.command("?")
    pane.wait_for_text(LIST_TITLE)
    pane.text("5")  # a digit the prompts would take
    pane.wait_for("the list to go", lambda: LIST_TITLE not in pane.screen())
    pane.wait_for("the screen as it was", lambda: pane.screen() == before)
    pane.command("q")
    pane.check_given_back(QUIT_STATUS)


# ---------------------------------------------------------------- the command key


def test_command_key_at_each_prompt_and_screen_and_while_alt_u_runs(binary):
    # The base address prompt, the interrupt line prompt, the card-not-found screen.
    cases = [
        ([], [], "Base Address"),
        ([], ["Enter"], "interrupt"),
        (["--card-base=2e8"], ["Enter"], "Card was not found at that address!"),
    ]
    for args, before, shown in cases:
        pane = Pane(binary, args)
        try:
            pane.wait_for_text("Base Address")
            if before:
                pane.keys(*before)
            pane.wait_for_text(shown)
            show_list_and_quit(pane)
        finally:
            pane.close()
    # Alt+U floods the loopback plug with U's until a key comes: the command key is no such key.
    directory = tempfile.mkdtemp(prefix="korvalin-keys-")
    log = os.path.join(directory, "line.log")
    pane = Pane(binary, ["-a300", "-i5", "--log=" + log])
    try:
        pane.wait_for_text("Baud")
        pane.keys("M-u")
        pane.wait_for_text("UUUUUUUU")
        pane.command("?")
        pane.wait_for_text(LIST_TITLE)
        before = os.path.getsize(log)
        wait_for("U's still coming under the list", lambda: os.path.getsize(log) > before + 100)
        pane.keys("Escape")
        pane.wait_for("the list to go", lambda: LIST_TITLE not in pane.screen())
        check(pane.status() is None, "korvalin ended")
        flowing = os.path.getsize(log)
        wait_for("U's still coming after the list", lambda: os.path.getsize(log) > flowing + 100)
        pane.command("q")
        pane.check_given_back(QUIT_STATUS)
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


def test_command_key_letters_give_alt_keys_and_twice_types_it(binary):
    with running(binary, ["-a300", "-i5"]) as pane:
        pane.command("C-]")  # typed: Ctrl+] goes round the loopback plug, a glyph twice
        pane.wait_for_text("\u2194\u2194")
        pane.command("c")  # Alt+C clears the window
        pane.wait_for("the window cleared", lambda: "\u2194" not in pane.screen())
        pane.command("2")  # Alt+2: OUT2 off
        pane.wait_for("OUT2 off", lambda: "\u250210\u2502" in pane.rows()[STATUS_ROW])
        pane.command("x")  # Alt+X: the program's own exit
        pane.check_given_back(0)
        pane.wait_for("the exit message last", lambda: pane.history()[-1] == "Exiting Korvalin. . .")


def test_another_command_key_or_none(binary):
    with running(binary, ["-a300", "-i5", "--escape=^a"]) as pane:
        pane.keys("C-]")  # no command key now: typed
        pane.wait_for_text("\u2194\u2194")
        pane.keys("C-a", "?")
        pane.wait_for_text("Korvalin's own commands: Ctrl+A, then")
        pane.keys("Enter")
        pane.keys("C-a", "q")
        pane.check_given_back(QUIT_STATUS)
    with running(binary, ["-a300", "-i5", "--escape=none"]) as pane:
        pane.keys("C-]")
        pane.text("q")
        pane.wait_for_text("\u2194\u2194qq")
        pane.keys("M-x")
        pane.check_given_back(0)


# ---------------------------------------------------------------- scrollback


def test_a_burst_looked_back_to_line_one_while_more_comes_then_left_in_the_scrollback(binary):
    peer = PtyPeer()
    pane = Pane(binary, ["--line=" + peer.path, "-a300", "-i5", "-b57600", "-p8N1"])
    try:
        pane.settle()
        burst = ["line %d" % n for n in range(1, 201)]
        peer.send("".join(line + "\r" for line in burst).encode())
        pane.wait_for_bulk("line 200")
        # The wheel first (three rows), then pages to the top.
        pane.text("\x1b[<64;20;10M")
        pane.wait_for_text("Scrollback: row")
        for _ in range(12):
            pane.keys("S-PPage")
        pane.wait_for("line 1 at the top", lambda: pane.rows()[0].startswith("line 1 "))
        check("Scrollback: row 1 of" in pane.rows()[0], "marker %r" % pane.rows()[0])
        check(pane.rows()[23] == "line 24", "row 23 %r" % pane.rows()[23])
        check("Baud" in pane.rows()[STATUS_ROW], "status line %r" % pane.rows()[STATUS_ROW])
        # The program keeps receiving meanwhile; the view stays where it is.
        more = ["more %d" % n for n in range(1, 51)]
        peer.send("".join(line + "\r" for line in more).encode())
        pane.wait_for("the total to grow by what came",
                      lambda: "Scrollback: row 1 of 251" in pane.rows()[0], progress=pane.screen)
        check(pane.rows()[0].startswith("line 1 "), "the view moved: %r" % pane.rows()[0])
        pane.keys("S-NPage")
        pane.wait_for("a page down", lambda: pane.rows()[0].startswith("line 24 "))
        # A click goes back to the live screen, which shows what came meanwhile.
        pane.text("\x1b[<0;5;5M\x1b[<0;5;5m")
        pane.wait_for("the live screen", lambda: "Scrollback" not in pane.screen())
        check(pane.rows()[22] == "more 50", "live row %r" % pane.rows()[22])
        pane.keys("M-x")
        pane.check_given_back(0)
        lines = pane.history()
        check(in_order(lines, burst + more + ["Exiting Korvalin. . ."]),
              "the session's lines are not all in the scrollback in order: %d lines, first %r, last %r"
              % (len(lines), lines[:3], lines[-3:]))
    finally:
        pane.close()
        peer.close()


def test_no_history_leaves_only_the_exit_message(binary):
    with running(binary, ["-a300", "-i5", "--no-history"]) as pane:
        pane.text("kept")
        pane.wait_for_text("kkeepptt")
        pane.keys("M-x")
        pane.check_given_back(0)
        check(pane.history() == ["Exiting Korvalin. . ."], "left: %r" % pane.history())


# ---------------------------------------------------------------- send a file, run a command


def test_a_file_is_typed_at_the_lines_pace_and_the_command_key_stops_the_next(binary):
    peer = PtyPeer()
    directory = tempfile.mkdtemp(prefix="korvalin-keys-")
    pane = Pane(binary, ["--line=" + peer.path, "-a300", "-i5", "-b1200", "-p8N1"])
    try:
        short = os.path.join(directory, "short")
        with open(short, "wb") as f:
            f.write(b"AT+GMR\r" * 20)
        pane.wait_for_text("Baud")
        pane.command("s")
        pane.wait_for_text("Send file:")
        pane.text(short)
        pane.keys("Enter")
        pane.wait_for_text("Sending " + short)
        got = peer.wait_received(b"AT+GMR\r" * 20)
        check(got == b"AT+GMR\r" * 20, "the peer got %r" % got)
        pane.wait_for_text("Sent 140 bytes of " + short)
        check("AT+GMR" in pane.screen(), "no echo of the typed file")

        long = os.path.join(directory, "long")
        with open(long, "wb") as f:
            f.write(b"x" * 4000)  # half a minute at 1200 bit/s
        pane.command("s")
        pane.wait_for_text("Send file:")
        pane.text(long)
        pane.keys("Enter")
        pane.wait_for_text("Sending " + long)
        pane.keys("C-]")
        stopped = pane.wait_for("the stop", lambda: re.search(r"Stopped after (\d+) bytes", pane.screen()))
        count = int(stopped.group(1))
        check(0 < count < 4000, "stopped after %d bytes" % count)
        got = peer.wait_received(b"x" * count)
        check(got == b"x" * count, "the peer got %d bytes, not %d" % (len(got), count))
        pane.keys("M-x")
        pane.check_given_back(0)
    finally:
        pane.close()
        peer.close()
        shutil.rmtree(directory, ignore_errors=True)


def test_a_command_runs_with_the_line_and_the_screen_comes_back(binary):
    peer = PtyPeer()
    directory = tempfile.mkdtemp(prefix="korvalin-keys-")
    result = os.path.join(directory, "result")
    pane = Pane(binary, ["--line=" + peer.path, "-a300", "-i5", "-p8N1"])
    try:
        pane.settle()
        pane.command("r")
        pane.wait_for_text("Run with the line:")
        pane.text("printf 'to-peer\\r'; read x; printf '%%s' \"$x\" > %s; exit 7" % shlex.quote(result))
        pane.keys("Enter")
        pane.wait_for("the shell's screen while it runs",
                      lambda: pane.state("#{alternate_on}") == "0" and "korvalin: running" in pane.screen())
        got = peer.wait_received(b"to-peer\r")
        check(got == b"to-peer\r", "the peer got %r" % got)
        peer.send(b"from-peer\n")  # the command reads it; the card hears nothing
        pane.wait_for_text("the command ended: exit status 7")
        pane.wait_for("the screen back", lambda: pane.state("#{alternate_on}") == "1")
        pane.wait_for_text("Baud")
        with open(result) as f:
            check(f.read() == "from-peer", "the command read something else")
        check("from-peer" not in pane.screen(), "the card heard the command's bytes")
        peer.send(b"after\r")
        pane.wait_for_text("after")
        pane.keys("M-x")
        pane.check_given_back(0)
        check(pane.stderr() == "", "stderr %r" % pane.stderr())
    finally:
        pane.close()
        peer.close()
        shutil.rmtree(directory, ignore_errors=True)
    with running(binary, ["-a300", "-i5"]) as pane:
        pane.command("r")
        pane.wait_for_text("Ctrl+] r: not on the loopback plug")
        pane.keys("M-x")
        pane.check_given_back(0)


def main():
    tests = [value for name, value in sorted(globals().items()) if name.startswith("test_")]
    return run_tests(tests)


if __name__ == "__main__":
    sys.exit(main())
