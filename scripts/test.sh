#!/usr/bin/env bash
# Builds and runs every test: unit and whole-program tests, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, each fuzz target for a few seconds when clang is present, then the
# end-to-end tests of the real binary in tmux.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-2}"
"$root/scripts/ensure-deps.sh" --tests

status=0
echo "== build and unit/system tests"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs") || status=1

echo "== the same under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKORVALIN_SANITIZE=ON >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs") || status=1

echo "== fuzz targets, briefly (when clang is here; scripts/fuzz.sh SECONDS runs them longer)"
if command -v clang++ >/dev/null 2>&1; then
  "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}" || status=1
else
  echo "clang++ not found: skipped"
fi

echo "== end-to-end tests in tmux"
if [ -x "$root/tests/e2e/run.sh" ]; then
  "$root/tests/e2e/run.sh" "$root/build/korvalin" || status=1
fi

exit "$status"
