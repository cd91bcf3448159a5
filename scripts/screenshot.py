"""Korvalin in an 80x25 tmux pane wired to a pseudo-terminal; this script is the peer. A short
exchange is played, the pane is captured with its colours (tmux capture-pane -e) and saved as SVG
with rich. Usage: screenshot.py PATH/TO/korvalin OUTPUT.svg"""

import os
import select
import shlex
import subprocess
import sys
import time

from rich.console import Console
from rich.terminal_theme import TerminalTheme
from rich.text import Text

DEADLINE = 15.0

# The colours of a PC's colour text mode, as a terminal shows SGR 30-37 and 90-97.
PC_COLOURS = TerminalTheme(
    (0, 0, 0), (170, 170, 170),
    [(0, 0, 0), (170, 0, 0), (0, 170, 0), (170, 85, 0), (0, 0, 170), (170, 0, 170), (0, 170, 170),
     (170, 170, 170)],
    [(85, 85, 85), (255, 85, 85), (85, 255, 85), (255, 255, 85), (85, 85, 255), (255, 85, 255),
     (85, 255, 255), (255, 255, 255)])


def main():
    binary, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)
    server = "korvalin-screenshot-%d" % os.getpid()
    env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8", TERM="xterm-256color")

    def tmux(*args):
        return subprocess.run(["tmux", "-L", server, "-f", "/dev/null", *args], check=True,
                              capture_output=True, text=True, env=env).stdout

    def wait_for(text):
        end = time.monotonic() + DEADLINE
        while text not in tmux("capture-pane", "-p", "-t", "S"):
            if time.monotonic() > end:
                raise SystemExit("timed out waiting for %r" % text)
            drain()
            time.sleep(0.05)

    received = bytearray()

    def drain():
        while select.select([master], [], [], 0)[0]:
            received.extend(os.read(master, 1024))

    def wait_received(text):
        end = time.monotonic() + DEADLINE
        while text not in received:
            if time.monotonic() > end:
                raise SystemExit("timed out waiting for %r at the peer" % text)
            drain()
            time.sleep(0.02)
        received.clear()

    command = " ".join(shlex.quote(a) for a in [binary, path, "-a300", "-i5", "-b9600", "-p8N1"])
    tmux("-u", "new-session", "-d", "-s", "S", "-x", "80", "-y", "25", command + "; sleep 3600")
    try:
        wait_for("Baud")
        time.sleep(0.3)  # start-up reads and drops what the receiver holds
        os.write(master, b"Hello from the peer, 9600 8N1\r")
        wait_for("Hello from the peer")
        for typed, answer in (("AT", b"OK\r"), ("ATI", b"Modem 5.3\rOK\r")):
            tmux("send-keys", "-t", "S", "-l", typed)
            tmux("send-keys", "-t", "S", "Enter")
            wait_received(typed.encode() + b"\r")
            os.write(master, answer)
            wait_for(answer.decode().split("\r")[0])
        os.write(master, b"Bytes that are no text: \x01\x02\x1b[2J\x7f\xb0\xb1\xb2\r")
        wait_for("Bytes that are no text")
        time.sleep(0.2)
        # -e: with colours; -N: with the blanks at the ends of rows, which carry the background.
        captured = tmux("capture-pane", "-p", "-e", "-N", "-t", "S")
    finally:
        subprocess.run(["tmux", "-L", server, "kill-server"], capture_output=True, env=env)
        os.close(master)

    console = Console(record=True, width=80, force_terminal=True, color_system="truecolor",
                      file=open(os.devnull, "w"))
    # One text for the whole pane: tmux carries colours from one row into the next.
    text = Text.from_ansi(captured.rstrip("\n"), no_wrap=True, overflow="crop")
    console.print(text, no_wrap=True, overflow="crop")
    console.save_svg(out, title="korvalin /dev/pts/3 -a300 -i5 -b9600 -p8N1", theme=PC_COLOURS)
    print(out)


if __name__ == "__main__":
    main()
