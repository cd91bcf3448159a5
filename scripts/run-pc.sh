#!/usr/bin/env bash
# Boots Korvalin's bare-metal kernel on QEMU's PC (qemu-system-i386, installed with apt-get when
# missing), the screen in this terminal (QEMU's curses display), the card as a 16550 at 0x300 on
# IRQ 5 whose connector is wired as korvalin's --line wires it. The exit status is the program's.
#
# Usage: scripts/run-pc.sh [--line=SPEC | DEVICE] [--card-base=HEX] [--card-irq=N] [--] [OPTIONS]
#   SPEC: null (default: nothing on the connector), pty, pty:LINK, tcp:HOST:PORT, or a device path.
#         QEMU has no loopback plug: the program's own loopback (MCR bit 4) still works.
#   OPTIONS: the program's options, for instance -a300 -i5 -b9600 -p8N1.
# QEMU's monitor is on the display's second console (Esc then 2); "quit" there stops the machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

usage() { sed -n '6,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "run-pc: $*" >&2; exit 2; }

line="null"
card_base="300"
card_irq="5"
program=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --line=*) line="${1#--line=}" ;;
    --line) [ "$#" -ge 2 ] || usage; line="$2"; shift ;;
    --card-base=*) card_base="${1#--card-base=}" ;;
    --card-irq=*) card_irq="${1#--card-irq=}" ;;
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
kernel="$("$root/scripts/build-pc.sh")"

work="$(mktemp -d)"
pty_path=""
cleanup() {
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

set +e
qemu-system-i386 -nodefaults -machine isapc -vga std -display curses -no-reboot -net none \
  -kernel "$kernel" -append "${program[*]}" \
  -chardev "$chardev" -device "isa-serial,iobase=0x$card_base,irq=$card_irq,chardev=line" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 -monitor vc "${qmp[@]}" &
qemu=$!
if [ -n "${watcher:-}" ]; then
  wait "$watcher"
  pty_path="$(cat "$work/pty")"
  [ -n "$pty_link" ] && [ -n "$pty_path" ] && ln -sfn "$pty_path" "$pty_link"
fi
wait "$qemu"
status=$?
set -e
[ -n "$pty_path" ] && echo "run-pc: line was $pty_path${pty_link:+ (link $pty_link)}" >&2
# isa-debug-exit: QEMU ends with (code << 1) | 1. Any other status is QEMU's own.
if [ $((status & 1)) -eq 1 ]; then
  exit $((status >> 1))
fi
exit "$status"
