#!/usr/bin/env bash
# A soak of the real binary against a pseudo-terminal peer for MINUTES (default 60): random bytes
# at 115200 bit/s and, in turns, a peer faster than the card; random keys, pointer reports and
# resizes; RSS, processor time and open descriptors sampled every 10 s, and every streamed byte
# checked through --trace. Not part of the test script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${1:-60}"
"$root/scripts/ensure-deps.sh" --tests >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target korvalin >&2
exec python3 "$root/bench/soak.py" "$root/build/korvalin" "$minutes"
