#!/usr/bin/env bash
# Installs, with apt, whatever the build and the tests need and this machine lacks.
set -euo pipefail

need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have_cmd g++ || need+=(g++)
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_pkg libgtest-dev || need+=(libgtest-dev)   # without it the program builds, the tests not
have_cmd pkg-config || need+=(pkg-config)
have_pkg libvterm-dev || need+=(libvterm-dev)
if [ "${1:-}" = "--tests" ]; then
  have_cmd tmux || need+=(tmux)
  have_cmd python3 || need+=(python3)
  have_cmd clang++ || need+=(clang)               # the second compiler, with the sanitizers
  have_pkg libclang-rt-dev || need+=(libclang-rt-dev)
  have_cmd man || need+=(man-db)                  # the manual rendered, and linted
  have_cmd mandoc || need+=(mandoc)
  have_pkg g++-multilib || need+=(g++-multilib)   # the bare-metal kernel, booted on QEMU's PC
  have_cmd qemu-system-i386 || need+=(qemu-system-x86)  # and qemu-system-x86_64, for the Linux guest
  have_pkg busybox-static || need+=(busybox-static) # the Linux guest's shell and tools
  have_pkg grub-pc-bin || need+=(grub-pc-bin)     # the bootable image, booted on QEMU's PC
  have_cmd xorriso || need+=(xorriso)
  have_cmd mformat || need+=(mtools)
  have_cmd ser2net || need+=(ser2net)             # the RFC 2217 server the telnet lines are proved on
fi
if [ "${1:-}" = "--fuzz" ]; then
  have_cmd clang++ || need+=(clang)
  have_pkg libvterm-dev || need+=(libvterm-dev)
fi

if [ "${#need[@]}" -gt 0 ]; then
  echo "Installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
