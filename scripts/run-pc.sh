#!/usr/bin/env bash
# Boots Korvalin's bare-metal kernel on QEMU's PC (qemu-system-i386, installed with apt-get when
# missing). This terminal is the PC's screen, keyboard and mouse through its first serial port
# (COM1), where the kernel draws the screen and reads keys as the Linux build does, so every key
# reaches the program (Alt+1, Alt+X, the F-keys). The card is a 16550 at 0x300 on IRQ 5 whose
# connector is wired as korvalin's --line wires it. The exit status is the program's.
#
# Usage: scripts/run-pc.sh [--line=SPEC | DEVICE] [--card-base=HEX] [--card-irq=N] [--no-mouse]
#                          [--display=curses] [--] [OPTIONS]
#   SPEC: null (default: nothing on the connector), pty, pty:LINK, tcp:HOST:PORT, or a device path.
#         QEMU has no loopback plug: the program's own loopback (MCR bit 4) still works.
#   --display=curses: the PC's own VGA screen and keyboard in this terminal instead (QEMU keeps
#         Alt+1..9 for its consoles there; its monitor is on the second, "quit" stops the machine).
#   OPTIONS: the program's options, for instance -a300 -i5 -b9600 -p8N1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { sed -n '8,14p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "run-pc: $*" >&2; exit 2; }

line="null"
card_base="300"
card_irq="5"
display="serial"
kernel_options=()
program=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --line=*) line="${1#--line=}" ;;
    --line) [ "$#" -ge 2 ] || usage; line="$2"; shift ;;
    --card-base=*) card_base="${1#--card-base=}" ;;
    --card-irq=*) card_irq="${1#--card-irq=}" ;;
    --no-mouse) kernel_options+=("--no-mouse") ;;
    --display=*) display="${1#--display=}" ;;
    -h | --help) usage ;;
    --) shift; program+=("$@"); break ;;
    /dev/*) line="$1" ;;
    *) program+=("$1") ;;
  esac
  shift
done

[[ "$card_base" =~ ^[0-9A-Fa-f]{1,4}$ ]] || fail "--card-base must be 1 to 4 hex digits, not '$card_base'"
[[ "$card_irq" =~ ^[0-9]+$ ]] && [ "$card_irq" -ge 2 ] && [ "$card_irq" -le 15 ] ||
  fail "--card-irq must be a number from 2 to 15, not '$card_irq'"
case "$display" in
  serial | curses) ;;
  *) fail "--display must be serial or curses, not '$display'" ;;
esac
# A card on bus line 2 drives IRQ9 on a PC with two controllers (QEMU's line 2 is the cascade).
[ "$card_irq" -eq 2 ] && card_irq=9

pty_link=""
case "$line" in
  null) chardev="null,id=line" ;;
  loopback) fail "QEMU has no loopback plug for the card: use null, pty, pty:LINK, tcp:HOST:PORT or a device" ;;
  pty) chardev="pty,id=line" ;;
  pty:?*) chardev="pty,id=line"; pty_link="${line#pty:}" ;;
  tcp:*)
    rest="${line#tcp:}"
    host="${rest%:*}"
    port="${rest##*:}"
    [ -n "$host" ] && [ "$host" != "$rest" ] && [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$port" -ge 1 ] &&
      [ "$port" -le 65535 ] || fail "tcp needs a host and a port (tcp:HOST:PORT)"
    host="${host#[}"
    host="${host%]}"
    chardev="socket,id=line,host=$host,port=$port,reconnect=1" ;;
  "") fail "say null, pty, pty:LINK, tcp:HOST:PORT or a device path" ;;
  *)
    [ -c "$line" ] || fail "$line is not a character device"
    chardev="serial,id=line,path=$line" ;;
esac

if ! command -v qemu-system-i386 >/dev/null 2>&1; then
  echo "Installing: qemu-system-x86" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq qemu-system-x86 >&2
fi
# PC_KERNEL: a kernel already built (the tests boot one build many times).
kernel="${PC_KERNEL:-}"
[ -n "$kernel" ] || kernel="$("$root/scripts/build-pc.sh")"

work="$(mktemp -d)"
pty_path=""
saved_tty=""
[ -t 0 ] && saved_tty="$(stty -g 2>/dev/null || true)"
cleanup() {
  # QEMU puts the terminal in raw mode and back; when it was killed, this puts it back.
  [ -n "$saved_tty" ] && stty "$saved_tty" 2>/dev/null || true
  if [ -n "$pty_link" ] && [ -L "$pty_link" ] && [ "$(readlink "$pty_link")" = "$(cat "$work/pty" 2>/dev/null)" ]; then
    rm -f "$pty_link"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# QEMU's pty gets its name as QEMU starts: ask QMP for it, and make the link when one is wanted.
qmp=()
if [ "${chardev%%,*}" = "pty" ]; then
  qmp=(-qmp "unix:$work/qmp.sock,server=on,wait=off")
  python3 - "$work/qmp.sock" >"$work/pty" 2>/dev/null <<'PY' &
import json, socket, sys, time
for _ in range(400):
    try:
        sock = socket.socket(socket.AF_UNIX)
        sock.connect(sys.argv[1])
        break
    except OSError:
        time.sleep(0.05)
stream = sock.makefile("rw")
stream.readline()
for request in ('{"execute": "qmp_capabilities"}', '{"execute": "query-chardev"}'):
    stream.write(request + "\n")
    stream.flush()
    reply = json.loads(stream.readline())
for device in reply.get("return", []):
    if device["label"] == "line":
        print(device["filename"].split(":", 1)[1])
PY
  watcher=$!
fi

if [ "$display" = "serial" ]; then
  # The console: COM1 on this terminal. As a tty back-end QEMU makes it wholly raw (ISIG off, so
  # Ctrl+C is a key for the program; OPOST off, so a line feed is not turned into CR LF, which the
  # screen's renderer relies on); the cleanup above puts the settings back. QEMU's stdio back-end
  # keeps OPOST on, so it serves only where this terminal has no name.
  if terminal="$(tty 2>/dev/null)" && [ -c "$terminal" ]; then
    console="serial,id=console,path=$terminal"
  else
    console="stdio,id=console,signal=off"
  fi
  screen=(-display none -chardev "$console" -device isa-serial,iobase=0x3f8,irq=4,chardev=console)
else
  screen=(-display curses -monitor vc)
fi

set +e
# In the background QEMU would get /dev/null as its input: it is given this terminal.
qemu-system-i386 -nodefaults -machine isapc -vga std -no-reboot -net none "${screen[@]}" \
  -kernel "$kernel" -append "${kernel_options[*]} -- ${program[*]}" \
  -chardev "$chardev" -device "isa-serial,iobase=0x$card_base,irq=$card_irq,chardev=line" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 "${qmp[@]}" <&0 &
qemu=$!
if [ -n "${watcher:-}" ]; then
  wait "$watcher"
  pty_path="$(cat "$work/pty")"
  [ -n "$pty_link" ] && [ -n "$pty_path" ] && ln -sfn "$pty_path" "$pty_link"
fi
wait "$qemu"
status=$?
set -e
# The terminal back as it was before anything more is written to it.
[ -n "$saved_tty" ] && stty "$saved_tty" 2>/dev/null || true
if [ "$display" = "serial" ] && [ $((status & 1)) -ne 1 ] && [ -t 1 ]; then
  # The program did not end by itself: give the terminal back as it would have.
  printf '\030\033[0m\033[r\033[?1003l\033[?1006l\033[?1002l\033[?1000l\033[?7h\033[?25h\033[?1049l'
fi
[ -n "$pty_path" ] && echo "run-pc: line was $pty_path${pty_link:+ (link $pty_link)}" >&2
# isa-debug-exit: QEMU ends with (code << 1) | 1. Any other status is QEMU's own; 0 (QEMU shut
# down on a signal or from its monitor) is not the program's success.
if [ $((status & 1)) -eq 1 ]; then
  exit $((status >> 1))
fi
echo "run-pc: QEMU ended before the program did (status $status)" >&2
[ "$status" -eq 0 ] && exit 1
exit "$status"
