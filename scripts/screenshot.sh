#!/usr/bin/env bash
# Renders the README's picture from a real run: Korvalin in a tmux pane, a peer on a
# pseudo-terminal sending and answering, the pane captured with its colours and turned into SVG.
# Usage: scripts/screenshot.sh [OUTPUT.svg]   (default doc/screen.svg)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/doc/screen.svg}"
"$root/scripts/ensure-deps.sh" --tests >&2
if ! /usr/bin/python3 -c "import rich" 2>/dev/null; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq python3-rich
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target korvalin >&2
exec /usr/bin/python3 "$root/scripts/screenshot.py" "$root/build/korvalin" "$out"
