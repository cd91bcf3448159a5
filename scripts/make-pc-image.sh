#!/usr/bin/env bash
# Makes build-pc/korvalin-pc.iso: a bootable image for a PC (BIOS), GRUB starting korvalin-pc.elf
# with Multiboot. A hybrid ISO: it boots from a CD and, written whole to a USB stick, from the stick.
# GRUB's menu is on the VGA screen and on COM1 (115200 8N1) alike; its default entry starts the
# program with OPTIONS after a few seconds, a second one starts it with the mouse off. Installs
# GRUB's PC files, xorriso and mtools with apt-get when they are missing, and builds the kernel
# with scripts/build-pc.sh.
#
# Usage: scripts/make-pc-image.sh [--timeout=SECONDS] [--output=FILE] [--] [OPTIONS]
#   OPTIONS: the program's options, for instance -a300 -i5 -b9600 -p8N1 (default: none, so the
#            program's own defaults).
#   --timeout: how long GRUB's menu waits before the default entry (default 5).
#   --output: where the image goes (default build-pc/korvalin-pc.iso).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PC_BUILD:-$root/build-pc}"

usage() { sed -n '9,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fail() { echo "make-pc-image: $*" >&2; exit 2; }

timeout=5
output="$build/korvalin-pc.iso"
program=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --timeout=*) timeout="${1#--timeout=}" ;;
    --output=*) output="${1#--output=}" ;;
    -h | --help) usage ;;
    --) shift; program+=("$@"); break ;;
    *) program+=("$1") ;;
  esac
  shift
done
[[ "$timeout" =~ ^[0-9]{1,3}$ ]] || fail "--timeout must be a number of seconds, not '$timeout'"
[ -n "$output" ] || fail "--output needs a file name"
for word in "${program[@]}"; do
  # The words go into grub.cfg as they are, and the loader joins them with blanks: letters,
  # digits and / = : , . _ + - only, so that none means anything to GRUB's parser.
  [[ "$word" =~ ^[A-Za-z0-9/=:,._+-]+$ ]] || fail "an option may hold letters, digits and / = : , . _ + - only, not '$word'"
done

have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need=()
have_pkg grub-pc-bin || need+=(grub-pc-bin)      # GRUB's BIOS modules and boot images
have_cmd grub-mkrescue || need+=(grub-common)
have_cmd xorriso || need+=(xorriso)
have_cmd mformat || need+=(mtools)               # grub-mkrescue's EFI part, when it makes one
if [ "${#need[@]}" -gt 0 ]; then
  have_cmd apt-get || fail "missing: ${need[*]} (and no apt-get to install them)"
  echo "Installing: ${need[*]}" >&2
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >&2
fi

# PC_KERNEL: a kernel already built; otherwise build-pc.sh brings build-pc/ up to date.
kernel="${PC_KERNEL:-}"
[ -n "$kernel" ] || kernel="$("$root/scripts/build-pc.sh")"
[ -f "$kernel" ] || fail "no kernel at $kernel"
if have_cmd grub-file && ! grub-file --is-x86-multiboot "$kernel"; then
  fail "$kernel is not a Multiboot kernel"
fi

tree="$(mktemp -d)"
# grub-mkrescue's own messages go beside the tree, not into it: a file that grows while xorriso packs
# the tree makes xorriso fail the image.
log="$(mktemp)"
trap 'rm -rf "$tree" "$log"' EXIT
mkdir -p "$tree/boot/grub"
cp "$kernel" "$tree/boot/korvalin-pc.elf"

options=""
for word in "${program[@]}"; do options+=" $word"; done
# The kernel's command line: its name, its own options, then a lone "--", then the program's.
# GRUB passes on only the words after the file it loads, and the kernel takes the first word for
# its name (as QEMU's loader gives it): the name is written out for it.
cat >"$tree/boot/grub/grub.cfg" <<EOF
# Korvalin on a PC with no operating system. The menu is on the screen and on COM1 (115200 8N1);
# a PC with no UART at COM1 keeps the screen and keyboard only.
if serial --unit=0 --speed=115200 --word=8 --parity=no --stop=1; then
  terminal_input serial console
  terminal_output serial console
fi
set timeout=$timeout
set default=0

menuentry "Korvalin$options" {
  multiboot /boot/korvalin-pc.elf korvalin-pc.elf --${options}
  boot
}

menuentry "Korvalin$options, mouse off" {
  multiboot /boot/korvalin-pc.elf korvalin-pc.elf --no-mouse --${options}
  boot
}
EOF

mkdir -p "$(dirname "$output")"
grub-mkrescue --output="$output" "$tree" 2>"$log" ||
  { cat "$log" >&2; fail "grub-mkrescue failed"; }
echo "$output"
