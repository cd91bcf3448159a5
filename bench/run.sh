#!/usr/bin/env bash
# Builds and runs Korvalin's benchmarks: 100 KiB through the loopback plug and from a streaming
# peer at 115200 bit/s (in-process, and through a pseudo-terminal opened as a serial device), in
# interrupt and polling mode, the idle cost and the cost of one platform call.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kib="${1:-100}"
"$root/scripts/ensure-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target korvalin_bench >&2
b="$root/build/korvalin_bench"
status=0
for what in loopback stream device; do
  for mode in interrupt polling; do
    "$b" "$what" "$mode" "$kib" || status=1
  done
done
"$b" idle 5 || status=1
"$b" calls || status=1
exit "$status"
