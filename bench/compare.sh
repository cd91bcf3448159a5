#!/usr/bin/env bash
# Korvalin and picocom side by side on the same paced 115200 bit/s stream into a pseudo-terminal,
# each in an 80x25 tmux pane with a client attached: CPU (own and tmux) per MiB, bytes written to
# the terminal per byte received, peak RSS, bytes lost, byte-to-glyph p99; then idle, Alt+U on the
# loopback plug, typed key to echo; and the ratios Korvalin / picocom. The same stream through
# ser2net on RFC 2217, and a device side flooding Korvalin on the pty and through ser2net. Korvalin's
# CPU on a TCP line whose peer is paced, floods, or sends one-byte segments, as ratios of the paced
# case.
#
#   bench/compare.sh [KiB] [KORVALIN] [-- compare.py options]
#
# KiB streamed per case (default 128, about 12 s per run; 1024 or more for published figures,
# about 15 minutes in all). Without KORVALIN it builds build/korvalin (RelWithDebInfo) first.
# Installs tmux, python3, ser2net and picocom with apt when missing. Not part of CI.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kib=128
binary=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then kib="$1"; shift; fi
if [ $# -gt 0 ] && [ "$1" != "--" ]; then binary="$1"; shift; fi
[ "${1:-}" = "--" ] && shift
case "$kib" in
  ''|*[!0-9]*|0) echo "compare.sh: KiB must be a positive whole number, not '$kib'" >&2; exit 2 ;;
esac

"$root/scripts/ensure-deps.sh" --tests >&2
if ! command -v picocom >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: picocom" >&2
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq picocom >&2
fi

if [ -z "$binary" ]; then
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build" --target korvalin >&2
  binary="$root/build/korvalin"
fi
exec python3 "$root/bench/compare.py" "$binary" --kib "$kib" "$@"
