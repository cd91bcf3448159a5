#!/usr/bin/env python3
"""End-to-end tests of DTR and the RTS modes in the real korvalin binary: Alt+T and Alt+R on the
loopback plug, and -c0 -f0 against a peer on a pseudo-terminal, each checked through the port trace
(--trace), where every write of the card's modem-control register (port 0304) shows.

Usage: modem_e2e.py PATH/TO/korvalin [TEST-NAME...]
The last line printed is "N passed, N failed"; the exit status is 1 when anything failed.
"""

import os
import sys

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, run_tests  # noqa: E402
from peer_e2e import PtyPeer, running, wait_for  # noqa: E402

MCR = "out 0304 "
MSR = "in 0306 "


class Trace:
    """The pane's --trace file, read from a mark on."""

    def __init__(self, pane):
        self.path = pane.file("trace.log")
        self.start = 0

    def lines(self):
        with open(self.path) as f:
            return f.read().splitlines()

    def mark(self):
        self.start = len(self.lines())

    def since_mark(self):
        return self.lines()[self.start:]

    def wait_for(self, what, line):
        wait_for(what + " in the trace", lambda: line in self.since_mark())


def register_writes(lines):
    return [int(line[len(MCR):], 16) for line in lines if line.startswith(MCR)]


def test_alt_t_and_alt_r_on_the_loopback_plug(binary):
    pane = running(binary, ["--trace=trace.log", "-a300", "-i5"])
    trace = Trace(pane)
    try:
        # Alt+T: DTR alone changes, at once; the note says which way.
        for note, value in (("DTR off", 0x0C), ("DTR on", 0x0D)):
            trace.mark()
            pane.keys("M-t")
            pane.wait_for_text(note)
            trace.wait_for(note, MCR + "%02x" % value)

        # Alt+R through every mode, with a key typed in each: the key comes back through the plug
        # whatever RTS does, and RTS around it is the mode's.
        modes = (("RTS on", "x", [0x0F, 0x0F, 0x0F]),
                 ("RTS off", "y", [0x0D, 0x0D, 0x0D]),
                 ("RTS/CTS flow control", "w", [0x0F, 0x0F, 0x0F]),
                 ("RTS per byte", "v", [0x0D, 0x0F, 0x0D]))
        for note, key, writes in modes:
            trace.mark()
            pane.keys("M-r")
            pane.wait_for_text(note)
            pane.text(key)
            pane.wait_for_text(key + key)
            trace.wait_for("the byte back", "in 0300 %02x" % ord(key))
            # The last write of a send may follow the byte's return.
            wait_for("%s: the send's register writes" % note,
                     lambda: len(register_writes(trace.since_mark())) >= len(writes))
            lines = trace.since_mark()
            check(register_writes(lines) == writes,
                  "%s: register writes %s, not %s" % (note, register_writes(lines), writes))
            looks = [int(line[len(MSR):], 16) for line in lines if line.startswith(MSR)]
            if note.startswith("RTS/CTS"):
                check(len(looks) == 1 and looks[0] & 0x10, "%s: CTS looked at %s" % (note, looks))
            else:
                check(not looks, "%s: CTS looked at outside flow control" % note)
        pane.exit_cleanly()
    finally:
        pane.close()


def test_dtr_and_rts_off_from_the_start_on_a_pty_peer(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "--trace=trace.log", "-a300", "-i5", "-c0", "-f0"])
    trace = Trace(pane)
    try:
        pane.text("k")
        check(peer.wait_received(b"k") == b"k", "the key did not reach the peer")
        trace.wait_for("the key", "out 0300 6b")
        writes = register_writes(trace.lines())
        check(writes and writes[0] == 0x00, "the first write of the register is %s" % writes[:1])
        check(all(value & 0x03 == 0 for value in writes),
              "DTR or RTS came on: %s" % ["%02x" % value for value in writes])
        trace.mark()
        pane.keys("M-t")
        pane.wait_for_text("DTR on")
        trace.wait_for("DTR on", MCR + "0d")
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


TESTS = [
    test_alt_t_and_alt_r_on_the_loopback_plug,
    test_dtr_and_rts_off_from_the_start_on_a_pty_peer,
]


def main():
    return run_tests(TESTS)


if __name__ == "__main__":
    sys.exit(main())
