"""The bootable image (scripts/make-pc-image.sh) started on QEMU's PC from its CD drive, as a PC
boots it: SeaBIOS, then GRUB from the image, then the kernel with the options the image was made
with; and from a hard disk holding the image, as a USB stick written with dd does. GRUB's menu on
COM1 and an entry picked there; the default entry started by itself on a PC with no UART at COM1;
the start-up screen read from text memory, received bytes reaching it.
Skips, saying why, when QEMU, GRUB's PC files, grub-mkrescue or xorriso are missing.

Usage: image_test.py [PATH/TO/korvalin-pc.elf] [TEST-NAME...]
The last line is "N passed, N failed" (", N skipped" when skipped)."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qemu_pc  # noqa: E402
from boot_test import (DEADLINE, HANG, RECEIVED_ATTRIBUTE, ROOT, STATUS_ROW, Failure,  # noqa: E402
                       check, find_kernel, started, wait_screen)

GRUB_PC_FILES = "/usr/lib/grub/i386-pc"
OPTIONS = ["-a300", "-i5", "-b57600", "-p7E1"]   # none of them the program's defaults
MENU_WAIT = 5                                    # the image's default, in seconds
MOUSE_REPORTING_ON = b"\x1b[?1003h"
DOWN = b"\x1b[B"


def wait_console(pc, what, needle, deadline=DEADLINE):
    """All COM1 has sent since power-on, once it holds needle. Fails once COM1 has sent nothing
    new for deadline seconds, or after HANG seconds in all."""
    start = moved = time.monotonic()
    size = 0
    while True:
        sent = pc.console_sent()
        if needle in sent:
            return sent
        if len(sent) != size:
            size, moved = len(sent), time.monotonic()
        if time.monotonic() - moved > deadline or time.monotonic() - start > HANG:
            raise Failure("timed out waiting for %s on COM1; it sent:\n%r" % (what, sent[-2000:]))
        time.sleep(0.05)


def check_program_runs(pc, label):
    """The status line shows the image's options and bytes into the card reach the window."""
    screen = wait_screen(pc, "the program's start-up (%s)" % label, started)
    print("  %s: in the main loop %.2f s after QEMU started" % (label, time.monotonic() - pc.started_at))
    status = screen.row_text(STATUS_ROW)
    for text in ("0300H", "IRQ 5", "57600 Baud", "7E1", "Alt+X Exit"):
        check(text in status, "%s: %r not in the status line %r" % (label, text, status))
    pc.send(b"Booted from the image\rsecond row")
    screen = wait_screen(pc, "received text (%s)" % label, lambda s: s.row_text(1).startswith("second row"))
    check(screen.row_text(0).startswith("Booted from the image"), "%s: row 1 is %r" % (label, screen.row_text(0)))
    check(screen.attribute(0, 0) == RECEIVED_ATTRIBUTE,
          "%s: received text in attribute 0x%02X" % (label, screen.attribute(0, 0)))


def test_menu_on_com1_picks_the_default_entry(image):
    # GRUB's menu reaches a terminal on COM1, both entries named with the image's options; Enter
    # typed there starts the default one, and the program then draws its screen on COM1 too,
    # with the pointer asked for.
    with qemu_pc.QemuPc(None, cdrom=image, console=True) as pc:
        menu = wait_console(pc, "GRUB's menu", b"mouse off")
        options = " ".join(OPTIONS).encode()
        check(b"Korvalin " + options in menu, "no entry with the options in %r" % menu[-1500:])
        check(b"Korvalin " + options + b", mouse off" in menu, "no mouse-off entry in %r" % menu[-1500:])
        pc.console_send(b"\r")
        check_program_runs(pc, "Enter on COM1")
        drawn = wait_console(pc, "the received text drawn", b"second row")
        check(b"Alt+X Exit" in drawn, "the status line was not drawn on COM1")
        check(MOUSE_REPORTING_ON in drawn, "the terminal on COM1 was not asked for the pointer")


def test_written_to_a_disk_it_boots_from_the_disk(image):
    # The image byte for byte on the first hard disk, as dd leaves it on a USB stick: the BIOS
    # starts GRUB from its master boot record, and the program runs as from the CD.
    with qemu_pc.QemuPc(None, disk=image, console=True) as pc:
        wait_console(pc, "GRUB's menu", b"mouse off")
        pc.console_send(b"\r")
        check_program_runs(pc, "from the disk")


def test_second_entry_turns_the_mouse_off(image):
    # Down and Enter on COM1: the kernel is given --no-mouse, so the terminal on COM1 is never
    # asked for pointer reports, and the program's options still arrive.
    with qemu_pc.QemuPc(None, cdrom=image, console=True) as pc:
        wait_console(pc, "GRUB's menu", b"mouse off")
        pc.console_send(DOWN)
        time.sleep(0.3)
        pc.console_send(b"\r")
        check_program_runs(pc, "the second entry")
        drawn = wait_console(pc, "the received text drawn", b"second row")
        check(MOUSE_REPORTING_ON not in drawn, "the terminal on COM1 was asked for the pointer")


def test_default_entry_starts_by_itself_without_com1(image):
    # A PC with no UART at COM1: GRUB keeps the screen, waits its few seconds and starts the
    # default entry; the program runs on the VGA screen and the PS/2 keyboard, and Alt+X ends it
    # with exit code 0 through isa-debug-exit.
    with qemu_pc.QemuPc(None, cdrom=image) as pc:
        wait_screen(pc, "GRUB's menu on the screen", lambda s: "mouse off" in s.text())
        check_program_runs(pc, "no key pressed")
        took = time.monotonic() - pc.started_at
        check(took >= MENU_WAIT, "started %.1f s after power-on, before the menu's %d s" % (took, MENU_WAIT))
        pc.monitor("sendkey alt-x")
        check(pc.wait_exit(DEADLINE) == 0, "exit code not 0")


TESTS = [test_menu_on_com1_picks_the_default_entry, test_written_to_a_disk_it_boots_from_the_disk,
         test_second_entry_turns_the_mouse_off, test_default_entry_starts_by_itself_without_com1]


def missing_tools():
    """Why no image can be made or booted here, or None."""
    if qemu_pc.qemu_binary() is None:
        return "qemu-system-i386 is not installed (apt-get install qemu-system-x86)"
    for tool, package in (("grub-mkrescue", "grub-common"), ("xorriso", "xorriso")):
        if shutil.which(tool) is None:
            return "%s is not installed (apt-get install %s)" % (tool, package)
    if not os.path.isdir(GRUB_PC_FILES):
        return "GRUB's PC files are not installed (apt-get install grub-pc-bin)"
    return None


def make_image(kernel, folder):
    image = os.path.join(folder, "korvalin-pc.iso")
    made = subprocess.run([os.path.join(ROOT, "scripts", "make-pc-image.sh"), "--output=" + image, "--"] + OPTIONS,
                          env=dict(os.environ, PC_KERNEL=kernel), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if made.returncode != 0:
        sys.stderr.write(made.stderr.decode(errors="replace"))
        raise SystemExit("image_test: make-pc-image.sh failed")
    return image


def main(argv):
    reason = missing_tools()
    kernel, wanted = find_kernel(argv) if reason is None else (None, argv[1:])
    selected = [test for test in TESTS if not wanted or test.__name__ in wanted]
    if reason is None and kernel is None:
        reason = "korvalin-pc.elf cannot be built here (apt-get install g++-multilib)"
    if reason:
        return qemu_pc.run_cases(selected, (), reason)
    folder = tempfile.mkdtemp(prefix="korvalin-image-")
    try:
        return qemu_pc.run_cases(selected, (make_image(kernel, folder),), None, Failure)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
