#!/usr/bin/env bash
# Builds the bare-metal PC kernel, build-pc/korvalin-pc.elf (a 32-bit Multiboot kernel), installing
# the i386 toolchain (g++-multilib) with apt-get when it is missing.
# Usage: scripts/build-pc.sh [--no-install]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PC_BUILD:-$root/build-pc}"

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
if [ "${1:-}" != "--no-install" ] && command -v dpkg-query >/dev/null 2>&1 && ! have_pkg g++-multilib; then
  echo "Installing: g++-multilib" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq g++-multilib >&2
fi

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root/src/baremetal" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="${CXX:-g++}" \
  -DCMAKE_ASM_COMPILER="${CXX:-g++}" -DKORVALIN_WERROR="${KORVALIN_WERROR:-ON}" "${launcher[@]}" >&2
cmake --build "$build" -j "${JOBS:-2}" >&2
if [ ! -f "$build/korvalin-pc.elf" ]; then
  echo "build-pc: korvalin-pc.elf was not built (see the configure messages above)" >&2
  exit 1
fi
echo "$build/korvalin-pc.elf"
