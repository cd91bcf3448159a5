#!/usr/bin/env bash
# Builds and runs every test: unit and whole-program tests built with GCC; the same built with
# clang under AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzz targets beside them
# (so both compilers build the whole tree, warnings as errors), each fuzz target run for a few
# seconds; then the end-to-end tests of the real binary in tmux, the bare-metal kernel booted on
# QEMU's PC (directly and from its bootable image) and run beside the emulated PC, and the Linux
# build driving a Linux guest's serial driver on QEMU's PC, and a static Linux build driving the
# guest's card itself (--real-card).
# Usage: scripts/test.sh [--pc | --real-card]
#   --pc: only the tests on QEMU's PC, with the Linux build they need: the bare-metal host tests,
#         the boot test, the bootable image's test, the agreement test and the Linux guests' tests
#   --real-card: only the Linux guest's card test, with the static build it runs, and once the
#         build has --real-card the agreement test with the card as a third machine
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-2}"
"$root/scripts/ensure-deps.sh" --tests
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

qemu_pc_tests() {
  local result=0
  echo "== the bare-metal PC on QEMU (skipped without qemu-system-i386 or g++-multilib)"
  python3 "$root/tests/baremetal/boot_test.py" || result=1
  echo "== the bootable image on QEMU's PC (skipped as the boot test is, or without GRUB's PC files or xorriso)"
  python3 "$root/tests/baremetal/image_test.py" || result=1
  echo "== the emulated PC, QEMU's PC and, with --real-card, a Linux guest's card side by side (skipped as the boot test is)"
  python3 "$root/tests/baremetal/agreement_test.py" "$root/build/korvalin" --card="$root/build/korvalin-static" || result=1
  echo "== the Linux build on a Linux guest's serial driver (skipped without QEMU, busybox-static or Debian's kernel)"
  python3 "$root/tests/guest/guest_test.py" "$root/build/korvalin" || result=1
  real_card_test || result=1
  return "$result"
}

real_card_test() {
  echo "== the static Linux build on a Linux guest's card, --real-card (skipped as the guest's test is)"
  python3 "$root/tests/guest/card_test.py" "$root/build/korvalin-static"
}

configure() {
  cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_CXX_COMPILER="${CXX:-g++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVALIN_WERROR=ON "${launcher[@]}" >/dev/null
}

status=0
if [ "${1:-}" = "--pc" ]; then
  echo "== build (GCC): the program, its static link and the bare-metal PC's host tests"
  configure
  cmake --build "$root/build" -j "$jobs" --target korvalin korvalin_static test_baremetal
  "$root/build/test_baremetal" --gtest_brief=1 || status=1
  qemu_pc_tests || status=1
  exit "$status"
fi
if [ "${1:-}" = "--real-card" ]; then
  echo "== build (GCC): the program, and linked statically"
  configure
  cmake --build "$root/build" -j "$jobs" --target korvalin korvalin_static
  real_card_test || status=1
  if "$root/build/korvalin-static" --help | grep -q -e --real-card; then
    echo "== the emulated PC, QEMU's PC and a Linux guest's card side by side (skipped as the boot test is)"
    python3 "$root/tests/baremetal/agreement_test.py" "$root/build/korvalin" --card="$root/build/korvalin-static" \
      || status=1
  fi
  exit "$status"
fi

echo "== build (GCC) and unit/system tests"
configure
cmake --build "$root/build" -j "$jobs" --target all korvalin_static
(cd "$root/build" && ctest --output-on-failure -j "$jobs") || status=1

echo "== the same built with clang, under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKORVALIN_SANITIZE=ON \
  -DKORVALIN_FUZZ=ON -DKORVALIN_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$root/build-asan" -j "$jobs"
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs") || status=1

echo "== fuzz targets, briefly (scripts/fuzz.sh SECONDS runs them longer)"
FUZZ_BUILD="$root/build-asan" "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-8}" || status=1

echo "== end-to-end tests in tmux"
if [ -x "$root/tests/e2e/run.sh" ]; then
  "$root/tests/e2e/run.sh" "$root/build/korvalin" || status=1
fi

qemu_pc_tests || status=1

exit "$status"
