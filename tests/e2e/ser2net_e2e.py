#!/usr/bin/env python3
"""End-to-end tests of korvalin's network lines against a real ser2net.

korvalin runs in a detached tmux pane; ser2net (ser2net_fixture.py) serves the slave of a pty
pair whose master this script holds as the device's far side, on three accepters: Telnet with
RFC 2217 (--line=rfc2217:), plain Telnet (--line=telnet:) and raw TCP (--line=tcp:). What crossed
the line is read from korvalin's --log (the received bytes, raw) and --trace (every read of the
card's receiver), and at the device side; the port's settings from the pty (rate, stop bits) and
from what ser2net asked of it (data bits and parity too, which a pty does not keep).

Skips, saying why, without ser2net or a C compiler; the rfc2217 and telnet cases also when
`korvalin --help` does not name the line.

Usage: ser2net_e2e.py PATH/TO/korvalin [TEST-NAME...]
The last line printed is "N passed, N failed" (", N skipped" when some were).
"""

import contextlib
import os
import re
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEADLINE, Failure, Skip, check, run_tests  # noqa: E402
from peer_e2e import flood, running, wait_for  # noqa: E402
from ser2net_fixture import Ser2net, missing  # noqa: E402

STREAM_KIB = 256
RATE = 11_520  # bytes/s at 115200 bit/s, ten bits a byte


# ---------------------------------------------------------------- set-up


def need(binary, scheme):
    """Skips unless ser2net can run here and korvalin has the line `scheme`."""
    why = missing()
    if why:
        raise Skip(why)
    if scheme == "tcp":
        return
    result = subprocess.run([binary, "--help"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=DEADLINE)
    if not re.search(r"\b%s:" % scheme, result.stdout):
        raise Skip("this korvalin has no %s: line (not in its --help)" % scheme)


@contextlib.contextmanager
def korvalin_on(binary, scheme, args=(), accepter=None, height=25):
    """ser2net, and korvalin on its `accepter` (by default the one `scheme` is for) through the
    line `scheme`, -a300 -i5 and args; yields (server, pane). The log is line.log, the trace
    trace.log in the pane's folder. Alt+X at the end."""
    need(binary, scheme)
    accepter = accepter or {"rfc2217": "rfc2217", "telnet": "telnet", "tcp": "raw"}[scheme]
    server = Ser2net()
    pane = None
    try:
        line = "%s:127.0.0.1:%d" % (scheme, server.ports[accepter])
        pane = running(binary, ["--line=" + line, "--log=line.log", "--trace=trace.log",
                                "-a300", "-i5", *args], height=height)
        yield server, pane
        pane.exit_cleanly()
    except BaseException:
        print("  ser2net's output:\n    " + server.log().strip().replace("\n", "\n    "))
        raise
    finally:
        if pane is not None:
            pane.close()
        server.close()


def logged(pane):
    try:
        with open(pane.file("line.log"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def card_reads(pane):
    """The values korvalin's program read from the card's received-data register, in order."""
    out = bytearray()
    with open(pane.file("trace.log"), "rb") as f:
        for line in f:
            if line.startswith(b"in 0300 "):
                out.append(int(line[8:10], 16))
    return bytes(out)


def wait_logged(pane, expected):
    """Waits until the log holds expected (as long as it keeps growing) and checks it exactly."""
    wait_for("%d bytes in the log" % len(expected), lambda: len(logged(pane)) >= len(expected),
             progress=lambda: len(logged(pane)))
    got = logged(pane)
    check(got == expected, "the log holds %s, not %s" % (show(got), show(expected)))


def wait_at_device(server, expected):
    """Waits until the device side has received len(expected) bytes, checks them exactly and
    takes them."""
    got = server.peer.wait_received(expected)
    check(got == expected, "the device got %s, not %s" % (show(got), show(expected)))


def show(data):
    return repr(data) if len(data) <= 80 else "%d bytes starting %r" % (len(data), data[:40])


def title(pane):
    return pane.state("#{pane_title}")


def wait_title(pane, state):
    """Waits for the line's state in the window title: 'connected' or 'reconnecting'."""
    pane.wait_for("%r in the title" % state, lambda: re.search(r" %s\b" % state, title(pane)))


def hex_bytes(pane, typed):
    pane.keys("M-h")
    pane.wait_for_text("41420D (at most 64), or press ENTER to send nothing.")
    pane.text(typed)
    pane.keys("Enter")


def frame_prompt(pane, typed):
    pane.keys("M-f")
    pane.wait_for_text("frame for your line")
    pane.text(typed)
    pane.keys("Enter")


def settled(server, pane):
    """Returns once korvalin has handled every key typed so far: a byte typed now reaches the
    device after them."""
    pane.text("~")
    wait_at_device(server, b"~")


# 0xFF first, alone, doubled, in a run and last: Telnet doubles each on the wire.
FROM_DEVICE = b"\xff" + b"A\xffB" + b"\xff\xff" + b"C" + b"\xff" * 7 + b"D\xff"


def stream_data(kib):
    """kib KiB in which every byte value comes, 0xFF among them in runs, but no CR, LF, BS or BEL
    (which act on the screen instead of showing)."""
    acting = {7, 8, 10, 13}
    values = bytes(v for v in range(256) if v not in acting) + b"\xff" * 16
    out = bytearray()
    n = 0
    while len(out) < kib * 1024:
        out += values[n % len(values):] + values[:n % len(values)]
        n += 37
    return bytes(out[:kib * 1024])


def paced(server, data, rate=RATE, tick=0.01):
    """Writes data into the device side at `rate` bytes/s, a chunk every tick (as much as is due:
    a late wake writes more). Blocks while the device side is full."""
    start = time.monotonic()
    sent = 0
    while sent < len(data):
        due = min(len(data), int((time.monotonic() - start) * rate) + 1)
        if due > sent:
            server.peer.send(data[sent:due])
            sent = due
        time.sleep(tick)


# ---------------------------------------------------------------- tests


def bytes_test(scheme, accepter=None):
    """Bytes both ways with 0xFF in every position: the device's bytes in korvalin's log exactly
    and read from the card in order, the hex bytes of Alt+H at the device exactly."""
    def test(binary):
        with korvalin_on(binary, scheme, ["-p8N1"], accepter) as (server, pane):
            server.peer.send(FROM_DEVICE + b"\r")
            wait_logged(pane, FROM_DEVICE + b"\r")
            shown = FROM_DEVICE.replace(b"\xff", b" ").decode()  # 0xFF: a blank no-break space
            pane.wait_for("the line on the screen",
                          lambda: pane.rows()[0].replace("\u00a0", " ").startswith(shown))
            wait_for("the bytes read from the card", lambda: card_reads(pane).endswith(
                FROM_DEVICE + b"\r"))
            hex_bytes(pane, "ff ff 41 ff")
            wait_at_device(server, b"\xff\xffA\xff")
            hex_bytes(pane, "ff")
            wait_at_device(server, b"\xff")
            pane.text("ok")
            wait_at_device(server, b"ok")
    test.__name__ = "test_bytes_both_ways_with_0xff_%s%s" % (
        scheme, "_on_the_%s_accepter" % accepter if accepter else "")
    return test


def stream_test(scheme):
    """256 KiB at 115200 bit/s from the device: every byte in the log and read from the card."""
    def test(binary):
        data = stream_data(STREAM_KIB)
        with korvalin_on(binary, scheme, ["-p8N1", "-b115200"]) as (server, pane):
            paced(server, data)
            wait_logged(pane, data)
            reads = lambda: card_reads(pane)
            wait_for("the stream read from the card", lambda: reads().endswith(data),
                     progress=lambda: len(reads()))
            check(pane.status() is None, "korvalin ended")
    test.__name__ = "test_%d_kib_paced_stream_at_115200_arrives_whole_%s" % (STREAM_KIB, scheme)
    return test


def reconnect_test(scheme):
    """ser2net killed and started again: the title says reconnecting, then connected; the bytes
    on either side of the gap arrive once each. On rfc2217 the port is set up again: korvalin's
    rate and frame before any byte reaches the device."""
    def test(binary):
        args = ["-p8N2", "-b57600"] if scheme == "rfc2217" else ["-p8N1"]
        with korvalin_on(binary, scheme, args) as (server, pane):
            wait_title(pane, "connected")
            server.peer.send(b"one\r")
            wait_logged(pane, b"one\r")
            pane.text("a")
            wait_at_device(server, b"a")

            server.stop()
            wait_title(pane, "reconnecting")
            # What the device holds now is not korvalin's: on rfc2217 it must be set again.
            server.put_device_to(termios.B1200)
            server.forget_requests()
            server.peer.pump()
            server.peer.received = b""
            pane.keys("M-u")  # 0x55 sent until the next key, also while there is no connection
            server.start()
            wait_title(pane, "connected")

            def wrote():
                server.peer.pump()
                return b"U" in server.peer.received
            wait_for("Alt+U's bytes at the device", wrote)
            pane.keys("Enter")  # ends Alt+U, then is sent itself
            if scheme == "rfc2217":
                wait_for("korvalin's rate and frame at the device",
                         lambda: (server.rate(), server.stop_bits()) == (57600, 2))
                events = server.events()
                first_write = next(i for i, e in enumerate(events) if e[0] == "wrote")
                settings = [e[1:] for e in events[:first_write] if e[0] == "set"]
                check(settings and settings[-1] == (57600, "8N2"),
                      "before the first byte the device was set to %s" % settings)
            server.peer.send(b"two\r")
            wait_logged(pane, b"one\rtwo\r")

            def after_alt_u():
                server.peer.pump()
                return server.peer.received.endswith(b"\r")
            wait_for("the Enter that ended Alt+U", after_alt_u,
                     progress=lambda: len(server.peer.received))
            got, server.peer.received = server.peer.received, b""
            check(re.fullmatch(rb"U+\r", got), "after the restart the device got %s" % show(got))
            pane.text("b")
            wait_at_device(server, b"b")
    test.__name__ = "test_ser2net_restarted_reconnecting_then_connected_%s" % scheme
    return test


def test_rfc2217_rate_keys_frames_and_break_reach_the_device(binary):
    with korvalin_on(binary, "rfc2217", ["-p8E1", "-b19200"]) as (server, pane):
        def device_holds(rate, frame, after):
            """Waits until the pty holds rate and the stop bits of frame, and ser2net last asked
            the device for rate and frame."""
            def holds():
                return (server.rate(), server.stop_bits(), server.last()) == (
                    rate, int(frame[2]), (rate, frame))
            try:
                wait_for("%d %s at the device after %s" % (rate, frame, after), holds)
            except Failure as failure:
                raise Failure("%s: the pty holds %d bit/s and %d stop bits; ser2net asked for "
                              "%s; title %r" % (failure, server.rate(), server.stop_bits(),
                                                server.requests()[-4:], title(pane)))
        device_holds(19200, "8E1", "the start")
        for key, rate in (("F9", 57600), ("F2", 115200), ("F3", 2400), ("F5", 9600)):
            pane.keys(key)
            device_holds(rate, "8E1", key)
        # ser2net 4.3 keeps mark or space parity when asked for odd or even next: N in between.
        # (5 data bits with "2" stop bits are 1.5 on the UART, which ser2net leaves unanswered.)
        for frame in ("7O2", "8N1", "5S1", "8N1", "6M2", "8N1"):
            frame_prompt(pane, frame)
            device_holds(9600, frame, "Alt+F " + frame)
        server.forget_requests()
        pane.keys("M-k")  # a break: set, then cleared
        wait_for("the break set and cleared at the device",
                 lambda: [e for e in server.events() if e[0] == "break"][-2:] ==
                 [("break", "on"), ("break", "off")])
        check(pane.status() is None, "korvalin ended")


def test_rfc2217_frame_the_server_keeps_instead_is_said_in_the_title(binary):
    # ser2net 4.3 asked for even parity after mark keeps mark's stick bit: space parity, and it
    # answers so. Whatever the device ends up with, the title says it when it is not 8E1.
    with korvalin_on(binary, "rfc2217", ["-p8N1"]) as (server, pane):
        frame_prompt(pane, "8M1")
        wait_for("8M1 at the device", lambda: server.last() == (9600, "8M1"))
        frame_prompt(pane, "8E1")
        settled(server, pane)
        held = server.last()[1]
        note = "line holds %s, not 8E1" % held
        if held == "8E1":
            check("line holds" not in title(pane), "the title says %r" % title(pane))
        else:
            pane.wait_for("%r in the title" % note, lambda: title(pane).endswith(" - " + note))
        pane.wait_for("8E1 on the status line", lambda: " 8E1 " in pane.rows()[24])


def quiet_line_test(scheme, accepter):
    """A line that does not set the port up (Telnet alone, by choice or as the server would
    have it): rate keys, frames and the break change nothing at the device, which keeps what
    ser2net's configuration gives it (9600 8N1), and bytes still pass."""
    def test(binary):
        with korvalin_on(binary, scheme, ["-p8N1", "-b19200"], accepter) as (server, pane):
            wait_title(pane, "connected")
            before = server.requests()
            check(before and before[-1] == (9600, "8N1"), "ser2net set up %s" % before)
            pane.keys("F9")
            frame_prompt(pane, "7O2")
            pane.keys("M-k")
            settled(server, pane)
            check(server.requests() == before, "the device was set to %s"
                  % server.requests()[len(before):])
            check(not any(e[0] == "break" and e[1] == "on" for e in server.events()),
                  "a break reached the device")
            check((server.rate(), server.stop_bits()) == (9600, 1),
                  "the device holds %d bit/s, %d stop bits" % (server.rate(), server.stop_bits()))
    test.__name__ = "test_%s_line_on_the_%s_accepter_leaves_the_port_alone" % (scheme, accepter)
    return test


def flood_test(scheme):
    """The device side writing as fast as it can for 3 s: ser2net and korvalin hold it back,
    korvalin's memory stays flat."""
    def test(binary):
        with korvalin_on(binary, scheme, ["-p8N1"]) as (server, pane):
            def write(data):
                try:
                    return os.write(server.peer.master, data)
                except (BlockingIOError, InterruptedError):
                    return 0
            taken, rss = flood(pane, write)
            check(taken < 10 << 20, "the device side was never held (%d bytes taken)" % taken)
            check(rss < 16 << 10, "RSS reached %d KiB under a flood through ser2net" % rss)
            check(pane.status() is None, "korvalin ended under a flood")
    test.__name__ = "test_a_flooding_device_is_held_and_memory_stays_flat_%s" % scheme
    return test


TESTS = [
    bytes_test("tcp"),
    bytes_test("telnet"),
    bytes_test("rfc2217"),
    bytes_test("rfc2217", "telnet"),  # COM-PORT-OPTION refused: Telnet alone
    test_rfc2217_rate_keys_frames_and_break_reach_the_device,
    test_rfc2217_frame_the_server_keeps_instead_is_said_in_the_title,
    quiet_line_test("telnet", "rfc2217"),  # offered COM-PORT-OPTION, and refusing it
    quiet_line_test("rfc2217", "telnet"),  # refused COM-PORT-OPTION
    stream_test("tcp"),
    stream_test("rfc2217"),
    reconnect_test("tcp"),
    reconnect_test("telnet"),
    reconnect_test("rfc2217"),
    flood_test("tcp"),
    flood_test("rfc2217"),
]


def main():
    return run_tests(TESTS)


if __name__ == "__main__":
    sys.exit(main())
