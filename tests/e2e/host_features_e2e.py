#!/usr/bin/env python3
"""End-to-end tests of the host's features around the program, with a real peer on a pty: the
log of the line, the line's state in the window title, CR/LF mapping, UUCP lock files, refusing
the user's own terminal as the line, and a trace that is complete however korvalin ends.

Usage: host_features_e2e.py PATH/TO/korvalin [TEST-NAME...]
The last line printed is "N passed, N failed"; the exit status is 1 when anything failed.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEADLINE, check, run_tests  # noqa: E402
from peer_e2e import ENV, Pane, PtyPeer, running, wait_for  # noqa: E402

WALL = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}"
ELAPSED = r"\+\d+\.\d{3}"
LOCK_FOLDER = "/run/lock"


def end(pane, how):
    if how == "Alt+X":
        pane.exit_cleanly()
    else:
        os.kill(pane.program_pid(), how)
        pane.wait_for_exit()


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def title(pane):
    return pane.state("#{pane_title}")


# ---------------------------------------------------------------- the log


def records(text, stamp):
    """(direction, payload) for each record of a readable log; fails on a line that is not one."""
    out = []
    lines = text.split("\n")
    check(lines[-1] == "", "the log does not end with a line end: %r" % text[-80:])
    for line in lines[:-1]:
        m = re.fullmatch("(%s) (RX|TX|--) (.*)" % stamp, line)
        check(m is not None, "not a record: %r in\n%s" % (line, text))
        out.append((m.group(2), m.group(3)))
    return out


LOG_CASES = [
    # format, the way out
    ("raw", "Alt+X"),
    ("raw", signal.SIGTERM),
    ("text", signal.SIGTERM),
    ("text", "Alt+X"),
    ("hex,elapsed", signal.SIGHUP),
    ("text,elapsed", signal.SIGINT),
]


def test_log_in_each_format_is_complete_however_korvalin_ends(binary):
    for fmt, how in LOG_CASES:
        peer = PtyPeer()
        directory = tempfile.mkdtemp(prefix="korvalin-host-")
        log = os.path.join(directory, "line.log")
        with open(log, "wb") as f:
            f.write(b"before\n")  # appended to, never replaced
        pane = running(binary, ["--line=" + peer.path, "--log=" + log, "--log-format=" + fmt,
                                "-a300", "-i5"])
        case = "%s, %s" % (fmt, how)
        try:
            peer.send(b"hello\\\x01\r\n")
            pane.wait_for_text("hello")
            pane.text("ab")
            peer.wait_received(b"ab")
            # Readable while korvalin runs, the way tail -f reads it.
            want = b"hello" if fmt == "raw" else (b"68 65" if fmt.startswith("hex") else b"TX ab")
            wait_for("%s: the log written as it goes" % case, lambda: want in read(log))
            peer.send(b"bye")  # no line end: a record still open when korvalin is ended
            pane.wait_for_text("bye")
            wait_for("%s: bye in the log" % case,
                     lambda: (b"bye" if fmt != "hex,elapsed" else b"62 79 65") in read(log))
            end(pane, how)
            data = read(log)
            check(data.startswith(b"before\n"), "%s: the old content was not kept" % case)
            data = data[len(b"before\n"):]
            if fmt == "raw":
                check(data == b"hello\\\x01\r\nbye", "%s: raw log %r" % (case, data))
                continue
            stamp = ELAPSED if "elapsed" in fmt else WALL
            got = records(data.decode(), stamp)
            check(got[0] == ("--", "log of " + peer.path), "%s: first record %r" % (case, got[0]))
            rx = [p for d, p in got if d == "RX"]
            tx = [p for d, p in got if d == "TX"]
            if fmt.startswith("text"):
                check(rx == ["hello\\\\\\x01\\r\\n", "bye"], "%s: received %r" % (case, rx))
                check("".join(tx) == "ab", "%s: sent %r" % (case, tx))
            else:
                check(" ".join(rx) == "68 65 6c 6c 6f 5c 01 0d 0a 62 79 65",
                      "%s: received %r" % (case, rx))
                check(" ".join(tx) == "61 62", "%s: sent %r" % (case, tx))
        finally:
            pane.close()
            peer.close()
            shutil.rmtree(directory, ignore_errors=True)


def test_log_that_cannot_be_opened_stops_before_the_screen(binary):
    directory = tempfile.mkdtemp(prefix="korvalin-host-")
    try:
        for args in (["--log=" + os.path.join(directory, "no", "such", "log")],
                     ["--log=x", "--log-format=texts"]):
            result = subprocess.run([binary, *args, "-a300", "-i0"], capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, timeout=DEADLINE)
            check(result.returncode == 2, "%s: exit status %d" % (args, result.returncode))
            check(result.stdout == "", "%s: drew %r" % (args, result.stdout))
            lines = result.stderr.splitlines()
            check(len(lines) == 1 and lines[0].startswith("korvalin: "),
                  "%s: message %r" % (args, result.stderr))
        check(not os.path.exists(os.path.join(directory, "x")), "a log made after a bad format")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def test_full_disk_stops_the_log_with_a_note_in_the_title(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "--log=/dev/full", "--log-format=text",
                            "-a300", "-i5"])
    try:
        peer.send(b"to a full disk\r")
        pane.wait_for_text("to a full disk")
        pane.wait_for("the note in the title",
                      lambda: "log stopped: No space left on device" in title(pane))
        peer.send(b"still running\r")
        pane.wait_for_text("still running")
        check(pane.status() is None, "korvalin ended")
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


# ---------------------------------------------------------------- the title


def test_title_shows_the_line_and_its_state(binary):
    # A pty for another program: nobody yet, then connected, closed, and back.
    directory = tempfile.mkdtemp(prefix="korvalin-host-")
    link = os.path.join(directory, "ttyK")
    pane = running(binary, ["--line=pty:" + link, "-a300", "-i5"])
    try:
        path = os.readlink(link)
        name = "korvalin: %s (link %s) " % (path, link)
        pane.wait_for("waiting", lambda: title(pane) == name + "waiting for the peer")
        for visit in range(2):
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            pane.wait_for("connected", lambda: title(pane) == name + "connected")
            os.write(fd, b"visit %d\r" % visit)
            pane.wait_for_text("visit %d" % visit)
            os.close(fd)
            pane.wait_for("peer closed", lambda: title(pane) == name + "peer closed")
        pane.exit_cleanly()
        check(pane.stderr().splitlines()[-1] == "korvalin: line was %s (link %s)" % (path, link),
              "the path was not printed again after exit: %r" % pane.stderr())
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)

    # A device whose other side goes away. A pty as the device holds 8N1 whatever is asked: the
    # program's 7E1 is said, and goes once the program asks for 8N1 (Alt+8).
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "-a300", "-i5"])
    try:
        pane.wait_for("connected", lambda: title(pane) == "korvalin: %s connected - line holds 8N1, not 7E1"
                      % peer.path)
        pane.keys("M-8")
        pane.wait_for("8N1 carried", lambda: title(pane) == "korvalin: %s connected" % peer.path)
        peer.close()
        pane.wait_for("waiting for the device",
                      lambda: title(pane) == "korvalin: %s waiting for the device" % peer.path)
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()

    # The loopback plug: DTR comes back as DSR and DCD; RTS, on only while a byte is sent, never
    # shows, nor CTS with it.
    pane = running(binary, ["--line=loopback", "-a300", "-i5"])
    try:
        plug = "korvalin: loopback, loopback plug"
        pane.wait_for("the plug's inputs", lambda: title(pane) == plug + ", DSR DCD on")
        pane.text("q")
        pane.wait_for_text("qq")  # shown as typed, then as it came back
        check(title(pane) == plug + ", DSR DCD on", "the title changed while typing: %r" % title(pane))
        pane.exit_cleanly()
    finally:
        pane.close()

    # A TCP server that drops the connection and takes the next.
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(2)
    server.settimeout(DEADLINE)
    port = server.getsockname()[1]
    pane = running(binary, ["--line=tcp:127.0.0.1:%d" % port, "-a300", "-i5"])
    try:
        name = "korvalin: 127.0.0.1:%d " % port
        connection, _ = server.accept()
        pane.wait_for("connected", lambda: title(pane) == name + "connected")
        connection.close()
        pane.wait_for("reconnecting", lambda: title(pane) == name + "reconnecting")
        connection, _ = server.accept()
        pane.wait_for("connected again", lambda: title(pane) == name + "connected")
        connection.close()
        pane.exit_cleanly()
    finally:
        server.close()
        pane.close()


# ---------------------------------------------------------------- mapping


def test_title_shows_the_modem_lines_and_what_the_line_does_not_carry(binary):
    # The loopback plug carries all of it: DTR dropped (Alt+T) takes DSR and DCD with it, RTS held
    # on (Alt+R) brings CTS, RTS kept off while a byte goes out (Alt+R again) is told.
    pane = running(binary, ["--line=loopback", "-a300", "-i5"])
    try:
        plug = "korvalin: loopback, loopback plug"
        pane.wait_for("the plug's inputs", lambda: title(pane) == plug + ", DSR DCD on")
        pane.keys("M-t")
        pane.wait_for("DTR off", lambda: title(pane) == plug + ", DTR off")
        pane.keys("M-t")
        pane.keys("M-r")
        pane.wait_for("RTS on", lambda: title(pane) == plug + ", RTS on, CTS DSR DCD on")
        pane.keys("M-r")
        pane.text("q")
        pane.wait_for("RTS off", lambda: title(pane) == plug + ", RTS off, DSR DCD on")
        pane.exit_cleanly()
    finally:
        pane.close()

    # A pty for another program has no break and no modem lines, and keeps no parity: each is
    # said once the program asks for it, and stays said.
    directory = tempfile.mkdtemp(prefix="korvalin-host-")
    link = os.path.join(directory, "ttyK")
    pane = running(binary, ["--line=pty:" + link, "-a300", "-i5"])
    try:
        name = "korvalin: %s (link %s) waiting for the peer" % (os.readlink(link), link)
        pane.wait_for("the start", lambda: title(pane) == name)
        pane.keys("M-k")
        pane.wait_for("no break", lambda: title(pane) == name + " - no break")
        pane.keys("M-t")
        pane.wait_for("no modem lines", lambda: title(pane) == name + ", DTR off - no break; no modem lines")
        pane.keys("M-f")
        pane.wait_for_text("frame for your line")
        pane.text("8O1\r")
        pane.wait_for("no parity", lambda: title(pane) == name +
                      ", DTR off - line holds 8N1, not 8O1; no break; no modem lines")
        pane.exit_cleanly()
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


def test_a_link_name_with_control_bytes_is_shown_escaped(binary):
    # A link whose name holds ESC and a newline: the messages before and after the screen show
    # them as \\xHH, so the name can neither drive the terminal nor break the line.
    directory = tempfile.mkdtemp(prefix="korvalin-host-")
    link = os.path.join(directory, "tty\x1b[2J\nK")
    shown = link.replace("\x1b", "\\x1b").replace("\n", "\\x0a")
    pane = running(binary, ["--line=pty:" + link, "-a300", "-i5"])
    try:
        path = os.readlink(link)
        pane.wait_for("the title", lambda: title(pane).startswith("korvalin: " + path))
        pane.exit_cleanly()
        lines = pane.stderr().splitlines()
        check(lines[0] == "korvalin: line is %s (link %s)" % (path, shown),
              "the start message was not escaped: %r" % pane.stderr())
        check(lines[-1] == "korvalin: line was %s (link %s)" % (path, shown),
              "the exit note was not escaped: %r" % pane.stderr())
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


def test_mapping_fixes_bare_lf_and_bare_cr_peers(binary):
    # The terminal window starts a new line at CR and only moves down at LF.
    cases = [
        # options, what the peer sends, the rows expected
        ([], b"one\ntwo\n", ["one", "   two"]),  # bare LF: the staircase
        (["--map=lfcr"], b"one\ntwo\n", ["one", "two"]),
        (["--map=lfcrlf"], b"one\ntwo\n", ["one", "", "two"]),
        ([], b"one\r\ntwo\r\n", ["one", "", "two"]),  # CR LF: a blank row between lines
        (["--map=ignlf"], b"one\r\ntwo\r\n", ["one", "two"]),
        (["--map=igncr,lfcr"], b"one\r\ntwo\r\n", ["one", "two"]),
        ([], b"one\rtwo\r", ["one", "two"]),  # bare CR: new lines already
        (["--map=crlf"], b"one\rtwo\r", ["one", "   two"]),
    ]
    for options, sent, rows in cases:
        peer = PtyPeer()
        pane = running(binary, ["--line=" + peer.path, *options, "-a300", "-i5"])
        try:
            peer.send(sent + b"end")
            pane.wait_for_text("end")
            shown = [r.rstrip() for r in pane.rows()[: len(rows)]]
            check(shown == rows, "%s: rows %r, not %r" % (options, shown, rows))
            pane.exit_cleanly()
        finally:
            pane.close()
            peer.close()

    # The sent side: Enter goes out as CR LF.
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "--map-out=crcrlf", "-a300", "-i5"])
    try:
        pane.text("x")
        pane.keys("Enter")
        got = peer.wait_received(b"x\r\n")
        check(got == b"x\r\n", "the peer got %r" % got)
        pane.exit_cleanly()
    finally:
        pane.close()
        peer.close()


# ---------------------------------------------------------------- locks and the own terminal


def lock_path(device):
    return os.path.join(LOCK_FOLDER, "LCK.." + os.path.realpath(device)[len("/dev/"):].replace("/", "_"))


def test_uucp_lock_held_by_a_live_process_and_left_by_a_dead_one(binary):
    if not os.access(LOCK_FOLDER, os.W_OK):
        print("     (skipped: %s is not writable here)" % LOCK_FOLDER)
        return
    holder = subprocess.Popen(["sleep", "60"])
    dead = subprocess.Popen(["true"])
    dead.wait()
    peer = PtyPeer()
    lock = lock_path(peer.path)
    try:
        with open(lock, "w") as f:
            f.write("%10d\n" % holder.pid)
        result = subprocess.run([binary, "--line=" + peer.path, "-a300", "-i0"], capture_output=True,
                                text=True, stdin=subprocess.DEVNULL, timeout=DEADLINE)
        check(result.returncode == 2, "exit status %d" % result.returncode)
        check(result.stderr == "korvalin: %s is locked by process %d (%s)\n"
              % (peer.path, holder.pid, lock), "message %r" % result.stderr)
        check(read(lock, "r") == "%10d\n" % holder.pid, "a live process's lock was touched")

        for how in ("Alt+X", signal.SIGTERM):
            with open(lock, "w") as f:
                f.write("%10d\n" % dead.pid)  # stale
            pane = running(binary, ["--line=" + peer.path, "-a300", "-i0"])
            try:
                pid = pane.program_pid()
                check(read(lock, "r") == "%10d\n" % pid, "%s: lock file %r, korvalin is %d"
                      % (how, read(lock, "r"), pid))
                # Another terminal honours it: so does a second korvalin.
                result = subprocess.run([binary, "--line=" + peer.path, "-a300", "-i0"],
                                        capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                        timeout=DEADLINE)
                check(result.returncode == 2, "%s: a second korvalin ran" % how)
                end(pane, how)
                check(not os.path.exists(lock), "%s: the lock outlived korvalin" % how)
            finally:
                pane.close()
    finally:
        holder.kill()
        holder.wait()
        if os.path.exists(lock):
            os.unlink(lock)
        peer.close()


def test_the_users_own_terminal_is_refused_as_the_line(binary):
    # /dev/tty, in a pane so that there is a controlling terminal.
    pane = Pane(binary, ["--line=/dev/tty", "-a300", "-i0"])
    try:
        check(pane.wait_for_exit() == 2, "exit status %s" % pane.status())
        check(pane.stderr() == "korvalin: /dev/tty is the terminal Korvalin runs in; give the "
              "serial device's path\n", "message %r" % pane.stderr())
    finally:
        pane.close()
    # The terminal on standard input, by its own path.
    master, slave = os.openpty()
    path = os.ttyname(slave)
    try:
        result = subprocess.run([binary, "--line=" + path, "-a300", "-i0"], stdin=slave,
                                capture_output=True, text=True, timeout=DEADLINE)
        check(result.returncode == 2, "exit status %d" % result.returncode)
        check("is the terminal Korvalin runs in" in result.stderr, "message %r" % result.stderr)
    finally:
        os.close(slave)
        os.close(master)


# ---------------------------------------------------------------- the trace


TRACE_LINE = re.compile(r"(in [0-9a-f]{4} [0-9a-f]{2}|inw [0-9a-f]{4} [0-9a-f]{4}|"
                        r"out [0-9a-f]{4} [0-9a-f]{2}|irq [0-9a-f]+|vec [0-9a-f]{2}|line .*)")


def test_trace_is_live_and_complete_after_a_signal(binary):
    for how in (signal.SIGTERM, signal.SIGINT):
        pane = running(binary, ["--trace=trace.log", "-a300", "-i5"])
        try:
            trace = pane.file("trace.log")
            pane.text("A")
            wait_for("the byte in the trace while korvalin runs",
                     lambda: b"out 0300 41\n" in read(trace))
            pane.text("Z")
            pane.wait_for_text("AZ")
            end(pane, how)
            text = read(trace, "r")
            check(text.endswith("\n"), "%s: the trace ends in the middle of a line" % how)
            for line in text.splitlines():
                check(TRACE_LINE.fullmatch(line), "%s: not a trace line: %r" % (how, line))
            check("out 0300 5a" in text and "in 0300 5a" in text, "%s: the last key is missing" % how)
        finally:
            pane.close()


def test_traced_and_logged_burst_at_115200_loses_nothing(binary):
    peer = PtyPeer()
    pane = running(binary, ["--line=" + peer.path, "--rows=50", "--trace=trace.log",
                            "--log=line.log", "--log-format=hex", "-a300", "-i5", "-b9600"],
                   height=50)
    try:
        pane.keys("F2")  # 115200 bit/s
        wait_for("115200 at the peer", lambda: peer.settings()[5] == termios.B115200)
        pane.settle()
        lines = ["%02d %s" % (n, "".join(chr(33 + (n * 7 + k) % 90) for k in range(56)))
                 for n in range(30)]
        peer.send("".join(l + "\r" for l in lines).encode())
        pane.wait_for_bulk(lines[-1])
        rows = pane.rows()
        for n, line in enumerate(lines):
            check(rows[n] == line, "row %d is %r, not %r" % (n, rows[n], line))
        os.kill(pane.program_pid(), signal.SIGTERM)
        pane.wait_for_exit()
        data = "".join(l + "\r" for l in lines).encode()
        reads = [l for l in read(pane.file("trace.log"), "r").splitlines() if l.startswith("in 0300 ")]
        check(len(reads) >= len(data), "%d bytes read in the trace, %d sent" % (len(reads), len(data)))
        logged = bytes.fromhex(" ".join(
            l.split(" RX ", 1)[1] for l in read(pane.file("line.log"), "r").splitlines() if " RX " in l))
        check(logged.endswith(data), "the log holds %d bytes, not the %d sent" % (len(logged), len(data)))
    finally:
        pane.close()
        peer.close()


TESTS = [
    test_log_in_each_format_is_complete_however_korvalin_ends,
    test_log_that_cannot_be_opened_stops_before_the_screen,
    test_full_disk_stops_the_log_with_a_note_in_the_title,
    test_title_shows_the_line_and_its_state,
    test_title_shows_the_modem_lines_and_what_the_line_does_not_carry,
    test_a_link_name_with_control_bytes_is_shown_escaped,
    test_mapping_fixes_bare_lf_and_bare_cr_peers,
    test_uucp_lock_held_by_a_live_process_and_left_by_a_dead_one,
    test_the_users_own_terminal_is_refused_as_the_line,
    test_trace_is_live_and_complete_after_a_signal,
    test_traced_and_logged_burst_at_115200_loses_nothing,
]


def main():
    return run_tests(TESTS)


if __name__ == "__main__":
    sys.exit(main())
