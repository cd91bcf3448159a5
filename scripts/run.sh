#!/usr/bin/env bash
# Builds Korvalin (installing what is missing) and starts it. Arguments go to korvalin.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/ensure-deps.sh" >&2
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target korvalin >&2
exec "$root/build/korvalin" "$@"
