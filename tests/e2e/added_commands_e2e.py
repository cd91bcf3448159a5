#!/usr/bin/env python3
"""End-to-end tests of the commands added to the original set: every frame by -p and Alt+F,
-b115200, the break of Alt+K and the hex bytes of Alt+H. The real korvalin binary runs in a
detached tmux pane (its own server), on the loopback plug and on a pseudo-terminal whose master
side this script holds; the card's port trace (--trace) shows what the program wrote.

Usage: added_commands_e2e.py PATH/TO/korvalin [TEST-NAME...]
The last line printed is "N passed, N failed"; the exit status is 1 when anything failed.
"""

import os
import sys
import termios

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, run_tests  # noqa: E402
from peer_e2e import PtyPeer, running, wait_for  # noqa: E402

STATUS_ROW = 24  # 0-based, on the 25-row screen
LCR = "out 0303 "  # writes of the line control register of the card at 300


def status_line(pane):
    return pane.rows()[STATUS_ROW]


def wait_for_status(pane, *fields):
    return pane.wait_for("status line with %s" % (fields,),
                         lambda: all(f in status_line(pane) for f in fields))


def trace_lines(pane):
    with open(pane.file("trace.log")) as f:
        return [line.strip() for line in f]


def lcr_writes(lines):
    return [line[len(LCR):] for line in lines if line.startswith(LCR)]


def wait_for_lcr(pane, value):
    """Waits until the trace shows a write of value to the line control register; the trace is
    written behind the program, a few milliseconds late."""
    wait_for("LCR %s in the trace" % value, lambda: value in lcr_writes(trace_lines(pane)))


def frame_prompt(pane, typed, current):
    pane.keys("M-f")
    pane.wait_for_text("or press ENTER for %s." % current)
    check("parity N, E, O, M (mark) or S (space), stop bits 1 or 2," in pane.screen(),
          "the frame prompt names the choices")
    if typed:
        pane.text(typed)
    pane.keys("Enter" if typed is not None else "Escape")


def hex_prompt(pane, typed):
    pane.keys("M-h")
    pane.wait_for_text("41420D (at most 64), or press ENTER to send nothing.")
    pane.text(typed)
    pane.keys("Enter")


# ---------------------------------------------------------------- tests


def test_frames_rate_break_and_hex_bytes_on_the_loopback_plug(binary):
    pane = running(binary, ["-a300", "-i5", "-p8E1", "-b115200", "--trace=trace.log"])
    try:
        wait_for_status(pane, "     0 Baud", " 8E1 ")
        pane.text("ab")
        pane.wait_for_text("aabb")

        # Alt+F: a frame typed, then ESC and ENTER alone, which keep it.
        frame_prompt(pane, "7o2", "8E1")
        wait_for_status(pane, " 7O2 ", "     0 Baud")
        pane.wait_for("the terminal back", lambda: pane.rows()[0].startswith("aabb"))
        frame_prompt(pane, None, "7O2")
        pane.wait_for("the prompt gone", lambda: "or press ENTER" not in pane.screen())
        frame_prompt(pane, "", "7O2")
        pane.wait_for("the prompt gone", lambda: "or press ENTER" not in pane.screen())
        check(" 7O2 " in status_line(pane), "status %r" % status_line(pane))
        pane.text("c")
        pane.wait_for_text("aabbcc")

        # Alt+K: the break bit on the frame in use, then the frame again; the plug brings the break
        # back as a received break, a 0x00 (a blank glyph: the blank before ABAB below).
        pane.keys("M-k")
        wait_for_lcr(pane, "4e")

        # Alt+H: the bytes leave as typed keys (echo), and the plug brings them back.
        hex_prompt(pane, "41 42")
        pane.wait_for_text("aabbcc ABAB")
        hex_prompt(pane, "4g")
        pane.wait_for_text("Hex bytes not sent: g at column 2 is no hex digit.")
        pane.text("d")
        pane.wait_for_text("dd")
        pane.exit_cleanly()

        lines = trace_lines(pane)
        writes = lcr_writes(lines)
        # Start-up: 8E1 behind the divisor latch, divisor 1 (115200).
        check(writes[:2] == ["80", "1b"], "LCR at start: %r" % writes[:4])
        latch = lines.index(LCR + "80")
        check(lines[latch + 1:latch + 3] == ["out 0300 01", "out 0301 00"],
              "divisor at start: %r" % lines[latch:latch + 4])
        # Alt+F 7O2 (0x0E), ENTER alone programs it again, ESC writes nothing; the break
        # (0x4E) and the frame back.
        check(writes[2:] == ["80", "0e", "80", "0e", "4e", "0e"], "LCR writes: %r" % writes)
    finally:
        pane.close()


def test_hex_bytes_and_break_reach_a_pty_peer(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i0", "-b115200", "-p8E1",
                            "--trace=trace.log"])
    try:
        pane.wait_for("115200 at the peer", lambda: peer.settings()[5] == termios.B115200)
        wait_for_status(pane, "     0 Baud", " 8E1 ")

        hex_prompt(pane, "41 42 0d ff 00")
        got = peer.wait_received(b"AB\r\xff\x00")
        check(got == b"AB\r\xff\x00", "the peer got %r" % got)

        pane.keys("M-k")
        wait_for_lcr(pane, "5b")
        frame_prompt(pane, "8n2", "8E1")
        wait_for_status(pane, " 8N2 ")
        wait_for_lcr(pane, "07")

        # The line goes on after the break and the new frame, both ways.
        pane.text("z")
        check(peer.wait_received(b"z") == b"z", "typed key after the break")
        peer.send(b"yo")
        pane.wait_for_text("yo")
        pane.exit_cleanly()
        writes = lcr_writes(trace_lines(pane))
        check(writes.count("5b") == 1 and writes[writes.index("5b") + 1] == "1b",
              "break then 8E1 again: %r" % writes)
    finally:
        pane.close()
        peer.close()


TESTS = [
    test_frames_rate_break_and_hex_bytes_on_the_loopback_plug,
    test_hex_bytes_and_break_reach_a_pty_peer,
]


def main():
    return run_tests(TESTS)


if __name__ == "__main__":
    sys.exit(main())
