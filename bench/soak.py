#!/usr/bin/env python3
"""A soak of the real korvalin binary against a pseudo-terminal peer (see soak.sh).

korvalin runs in a detached tmux pane at 115200 bit/s in interrupt mode, its line on the slave of
a pty whose master this script holds. For the whole run the peer streams random bytes, in turns
paced at 115200 bit/s and as fast as the pty takes them (the card cannot keep up: korvalin must
hold the peer back, not buffer without end), while random keys, pointer reports and resizes go to
the pane. Every byte the program reads from the card's receiver is taken from the --trace, which
goes to a FIFO this script reads, and compared with what the peer sent. RSS, processor time and
open descriptors are sampled every 10 s.

Usage: soak.py PATH/TO/korvalin MINUTES
Exit status 0 when memory and descriptors stayed flat, nothing was lost and korvalin lived.
"""

import os
import random
import re
import select
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

RATE_BYTES = 11520        # 115200 bit/s, 10 bits a character
PACED_SECONDS = 40
FAST_SECONDS = 20
SAMPLE_SECONDS = 10
FLAT_LIMIT_KIB = 1024     # growth allowed beyond the first minute's level
IN_RBR = re.compile(rb"^in 0300 ([0-9a-f]{2})$")


def proc_sample(pid):
    with open("/proc/%d/status" % pid) as f:
        rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    fds = len(os.listdir("/proc/%d/fd" % pid))
    return rss, cpu, fds


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2])
    rng = random.Random(1234)
    work = tempfile.mkdtemp(prefix="korvalin-soak-")
    fifo = os.path.join(work, "trace")
    os.mkfifo(fifo)
    trace = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # a reader first: korvalin refuses otherwise
    master, slave = os.openpty()
    device = os.ttyname(slave)
    os.close(slave)
    os.set_blocking(master, False)

    pane = harness.Pane("korvalin-soak", binary,
                        ["--line=" + device, "--trace=" + fifo, "-a300", "-i5", "-p8N1"],
                        width=80, height=25, keep_stderr=True)
    status = 0
    try:
        pane.wait_for_text("Baud")
        pid = pane.program_pid()
        pane.keys("F2")  # 115200
        pane.wait_for("115200 on the status line", lambda: " 0 Baud" in pane.rows()[24])

        # Sent bytes not yet matched against the trace; trace text not yet split into lines.
        pending = bytearray()
        partial = b""
        matched = 0
        skipped = 0
        mismatch = None
        recent = []  # the trace's latest lines, shown with a mismatch
        streaming = False  # the trace is compared from the first streamed byte on

        def drain_trace():
            nonlocal partial, matched, mismatch, skipped
            while True:
                try:
                    chunk = os.read(trace, 1 << 16)
                except BlockingIOError:
                    return
                if not chunk:
                    return
                lines = (partial + chunk).split(b"\n")
                partial = lines.pop()
                for line in lines:
                    if mismatch is None:
                        recent.append(line)
                        del recent[:-60]
                    m = IN_RBR.match(line)
                    if not m or not streaming or mismatch is not None:
                        continue
                    value = int(m.group(1), 16)
                    handler_read = len(recent) >= 2 and recent[-2].startswith(b"in 0302 ")
                    if not handler_read:
                        # A read outside the receive handler: the program discarding the receiver's
                        # byte (Alt+C, a setting changed). It takes the next byte if one was there,
                        # else it reads the last one again.
                        if matched and pending and pending[0] == value:
                            del pending[0]
                            matched += 1
                        continue
                    if matched == 0 and (not pending or pending[0] != value):
                        skipped += 1  # the reads that drop a stale byte after the rate change
                        if skipped > 4:
                            mismatch = "byte %02x read before the stream began" % value
                        continue
                    if not pending:
                        mismatch = "byte %02x read, none sent (after %d matched)" % (value, matched)
                    elif pending[0] != value:
                        mismatch = "byte %d: read %02x, sent %02x" % (matched, value, pending[0])
                    else:
                        del pending[0]
                        matched += 1

        def drain_peer():
            while True:
                try:
                    if not os.read(master, 4096):
                        return
                except (BlockingIOError, OSError):
                    return

        start = time.monotonic()
        end = start + minutes * 60
        samples = []
        next_sample = start
        next_input = start
        phase_fast = False
        phase_end = start + PACED_SECONDS
        sent = 0
        held = 0  # writes refused while the peer streamed fast: the kernel held it
        paced_since = start
        paced_sent = 0
        streaming = True
        while time.monotonic() < end:
            now = time.monotonic()
            if now >= phase_end:
                phase_fast = not phase_fast
                phase_end = now + (FAST_SECONDS if phase_fast else PACED_SECONDS)
                paced_since, paced_sent = now, 0
            # The peer.
            if phase_fast:
                room = 4096
            else:
                room = max(0, int((now - paced_since) * RATE_BYTES) - paced_sent)
            if room and len(pending) < (1 << 22):
                data = bytes(rng.getrandbits(8) for _ in range(min(room, 4096)))
                try:
                    n = os.write(master, data)
                except BlockingIOError:
                    n = 0
                    held += 1
                pending += data[:n]
                sent += n
                paced_sent += n
            drain_peer()
            drain_trace()
            # The user.
            if now >= next_input:
                next_input = now + 0.5
                what = rng.random()
                if what < 0.5:
                    pane.text("".join(rng.choice("abcdefghijklmnopqrstuvwxyz0123456789 ") for _ in range(3)))
                elif what < 0.9:
                    column, row = rng.randrange(1, 81), rng.randrange(1, 23)  # never the status line
                    pane.text("\x1b[<35;%d;%dM" % (column, row))
                else:
                    pane.tmux("resize-window", "-t", "S", "-x", str(rng.randrange(30, 140)),
                              "-y", str(rng.randrange(10, 60)))
            if now >= next_sample:
                next_sample += SAMPLE_SECONDS
                if pane.status() is not None:
                    break
                rss, cpu, fds = proc_sample(pid)
                samples.append((now - start, rss, cpu, fds))
                print("%6.0f s  rss %6d KiB  cpu %7.1f s  fds %3d  sent %9d  read %9d  waiting %7d  %s"
                      % (now - start, rss, cpu, fds, sent, matched, len(pending),
                         "fast" if phase_fast else "paced"), flush=True)
            select.select([trace], [], [], 0.005)

        # Let the card take what is still on its way; then end korvalin, which writes out the rest
        # of its trace, and read that to the end.
        pane.tmux("resize-window", "-t", "S", "-x", "80", "-y", "25")
        settle_end = time.monotonic() + 5 + len(pending) / RATE_BYTES
        while time.monotonic() < settle_end:
            drain_peer()
            drain_trace()
            select.select([trace], [], [], 0.05)
        alive = pane.status() is None and os.path.exists("/proc/%d" % pid)
        if alive:
            pane.keys("M-x")
            pane.wait_for_exit()
            os.set_blocking(trace, True)
            drain_trace()
        print()
        print("ran %.1f min; sent %d bytes, %d read back through the trace, %d not read; "
              "the peer was held %d times" % ((time.monotonic() - start) / 60, sent, matched, len(pending), held))
        base = [s for s in samples if s[0] >= 60][:1] or samples[:1]
        if base and samples:
            _, rss0, cpu0, fds0 = base[0]
            t1, rss1, cpu1, fds1 = samples[-1]
            rss_max = max(s[1] for s in samples if s[0] >= base[0][0])
            fds_max = max(s[3] for s in samples if s[0] >= base[0][0])
            print("rss: %d KiB after the first minute, %d at the end, %d at most (growth %+d KiB)"
                  % (rss0, rss1, rss_max, rss_max - rss0))
            print("descriptors: %d after the first minute, %d at the end, %d at most" % (fds0, fds1, fds_max))
            print("processor: %.1f s over %.0f s (%.1f%% of one core)"
                  % (cpu1 - cpu0, t1 - base[0][0], 100 * (cpu1 - cpu0) / max(1, t1 - base[0][0])))
            if rss_max - rss0 > FLAT_LIMIT_KIB:
                print("FAIL: memory grew")
                status = 1
            if fds_max > fds0:
                print("FAIL: descriptors grew")
                status = 1
        if mismatch:
            print("FAIL: " + mismatch)
            print("the trace up to it:\n  " + "\n  ".join(l.decode("ascii", "replace") for l in recent))
            status = 1
        elif pending:
            print("FAIL: %d sent bytes never read" % len(pending))
            status = 1
        if not alive:
            print("FAIL: korvalin ended (status %s): %s" % (pane.status(), pane.stderr().strip()))
            status = 1
        print("PASS" if status == 0 else "soak failed")
    finally:
        pane.close()
        os.close(master)
        os.close(trace)
        try:
            os.unlink(fifo)
            os.rmdir(work)
        except OSError:
            pass
    return status


if __name__ == "__main__":
    sys.exit(main())
