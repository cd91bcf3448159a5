#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (KORVALIN_FUZZ=ON: AddressSanitizer and
# UndefinedBehaviorSanitizer throughout) and runs each for SECONDS (default 60), starting from the
# seed corpus in fuzz/corpus and the dictionary beside each target. Exits non-zero on any finding;
# the input that shows it is kept under build-fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: key_decoder host_options profiles
#        program_args whole_program log_writers hex_bytes marked_input telnet_codec)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(key_decoder host_options profiles program_args whole_program log_writers hex_bytes marked_input telnet_codec)
case "$seconds" in '' | *[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;; esac

"$root/scripts/ensure-deps.sh" --fuzz
# FUZZ_BUILD names a folder already configured with KORVALIN_FUZZ=ON (the test script's clang
# build); without it the targets get a folder of their own.
build="${FUZZ_BUILD:-$root/build-fuzz}"
if [ -z "${FUZZ_BUILD:-}" ]; then
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVALIN_FUZZ=ON \
    -DKORVALIN_TESTS=OFF "${launcher[@]}" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]/#/fuzz_}"

mkdir -p "$build/findings"
status=0
for target in "${targets[@]}"; do
  # The corpus grows in the build folder; the seeds in the tree stay as they are. A hang of the
  # emulated program is caught on machine time by the target itself, so the real-time limit per
  # input only guards against a stuck process on a loaded machine.
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: ${seconds}s"
  log="$build/fuzz-$target.log"
  # The whole program takes long inputs (floods, pastes, long sessions) from the start: libFuzzer's
  # default growth of the input length would need hundreds of thousands of runs to reach them.
  extra=()
  [ "$target" = whole_program ] && extra=(-max_len=8192 -len_control=0)
  if "$build/fuzz_$target" "$corpus" "$root/fuzz/corpus/$target" -dict="$root/fuzz/$target.dict" "${extra[@]}" \
      -max_total_time="$seconds" -timeout=300 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" >"$log" 2>&1; then
    grep -E "^(Done|#[0-9]+.*DONE)|stat::number_of_executed_units" "$log" | tail -2 || true
  else
    status=1
    echo "FINDING in $target (log: $log):"
    grep -E "ERROR|finding|runtime error|SUMMARY|Test unit written" "$log" | head -10 || tail -20 "$log"
  fi
done
exit "$status"
