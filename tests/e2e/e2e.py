#!/usr/bin/env python3
"""End-to-end tests: the real korvalin binary in a detached 80x25 tmux pane.

Each test starts its own tmux server (tmux -L <unique> -f /dev/null) running a small shell script
that records the terminal settings before and after korvalin and its exit status. Screens are
polled with a deadline, never read after a fixed sleep.

Usage: e2e.py PATH/TO/korvalin [TEST-NAME...]
"""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True  # leave no cache folder beside the scripts
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import check, run_tests  # noqa: E402

STATUS_ROW = 24  # 0-based, on the 25-row screen


class Pane(harness.Pane):
    """korvalin in a tmux pane, run by sh so that its exit status and the terminal settings it
    leaves behind can be read afterwards."""

    def __init__(self, binary, args=(), width=80, height=25):
        super().__init__("korvalin-e2e", binary, args, width, height, record_stty=True)

    def mouse(self, button, column, row, release=False):
        """An SGR report; column and row 0-based."""
        self.text("\x1b[<%d;%d;%d%s" % (button, column + 1, row + 1, "m" if release else "M"))


def start_running(binary, args=("-a300", "-i0")):
    """korvalin past start-up, with the status line showing."""
    pane = Pane(binary, args)
    try:
        pane.wait_for_text("Baud")
    except BaseException:
        pane.close()
        raise
    return pane


def check_terminal_restored(pane):
    check(pane.state("#{alternate_on}") == "0", "still on the alternate screen")
    check(pane.state("#{mouse_any_flag}#{mouse_all_flag}#{mouse_sgr_flag}") == "000",
          "mouse reporting left on")
    check(pane.state("#{cursor_flag}") == "1", "cursor left hidden")
    check(pane.stty("after") == pane.stty("before"),
          "terminal settings not restored:\n before %s\n after  %s" % (pane.stty("before"), pane.stty("after")))


# ---------------------------------------------------------------- tests


def test_start_up_typing_and_alt_x(binary):
    pane = Pane(binary)
    try:
        pane.wait_for_text("Base Address")
        check(pane.state("#{alternate_on}") == "1", "not on the alternate screen")
        pane.wait_for("mouse reporting", lambda: pane.state(
            "#{mouse_any_flag}#{mouse_all_flag}#{mouse_sgr_flag}") == "111")
        pane.keys("Enter")
        pane.wait_for_text("interrupt")
        pane.keys("Enter")
        pane.wait_for_text("Baud")
        status = pane.screen().splitlines()[STATUS_ROW]
        for field in ("0300H", "IRQ X", "9600 Baud", "7E1", "F1 Help", "Alt+X Exit"):
            check(field in status, "status line lacks %r: %r" % (field, status))

        pane.text("hello")  # echoed, and back again through the loopback line
        pane.wait_for_text("hheelllloo")
        pane.keys("C-c")  # an ordinary key: sent, not a break
        pane.text("z")
        pane.wait_for_text("zz")
        check(pane.status() is None, "korvalin ended on Ctrl+C")

        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
        # The window's last rows are left on the shell's screen, then the exit message.
        left = [row for row in pane.screen().splitlines() if row.strip()]
        check(left[-1] == "Exiting Korvalin. . ." and left[0].startswith("hheelllloo"),
              "the shell shows %r" % left)
        check_terminal_restored(pane)
    finally:
        pane.close()


def test_overlong_escape_sequences_never_reach_the_line(binary):
    # A wide mouse report (49 bytes) and a 100 KB sequence from the terminal: neither is anything
    # typed, so nothing of them is sent; on the loopback plug a sent byte would come back on screen.
    pane = start_running(binary, ("-a300", "-i5"))
    try:
        pane.text("\x1b[<" + "1;" * 20 + "0;5;7M")
        pane.text("ok")
        pane.wait_for_text("ookk")
        # Too long for one tmux command: pasted from a buffer, in one piece as a terminal sends it.
        long_sequence = os.path.join(pane.dir, "long-sequence")
        with open(long_sequence, "w") as f:
            f.write("\x1b[" + "1" * 100_000 + "~go")
        pane.tmux("load-buffer", long_sequence)
        pane.tmux("paste-buffer", "-t", "S")
        pane.wait_for("the keys after the long sequence", lambda: "ookkggoo" in pane.screen())
        first = pane.rows()[0].rstrip()
        check(first == "ookkggoo", "bytes of the sequences reached the line: %r" % first)
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
    finally:
        pane.close()


def test_escape_on_the_card_check_ends_the_program(binary):
    # A lone Esc has to get through the escape timeout to count as the Esc key.
    pane = Pane(binary, ["--card-base=2e8"])
    try:
        pane.wait_for_text("Base Address")
        pane.keys("Enter")
        pane.wait_for_text("Card was not found at that address!")
        pane.keys("Escape")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
        pane.wait_for_text("Exiting Korvalin. . .")
        check_terminal_restored(pane)
    finally:
        pane.close()


def make_signal_test(signum):
    def test(binary):
        pane = start_running(binary)
        try:
            pid = pane.program_pid()
            check(pid is not None, "korvalin's process not found")
            os.kill(pid, signum)
            status = pane.wait_for_exit()
            check(status == 128 + signum, "exit status %d, expected %d" % (status, 128 + signum))
            check_terminal_restored(pane)
        finally:
            pane.close()
    return test


def test_function_keys_and_status_line(binary):
    pane = start_running(binary)
    try:
        pane.keys("F9")  # 57600
        pane.wait_for(
            "57600 on the status line",
            lambda: "57600 Baud" in pane.screen().splitlines()[STATUS_ROW])
        pane.keys("F1")
        pane.wait_for_text("Korvalin Help Screen")
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
    finally:
        pane.close()


def test_mouse_hover_and_clicks(binary):
    pane = start_running(binary)
    try:
        pane.wait_for("mouse reporting", lambda: pane.state("#{mouse_all_flag}#{mouse_sgr_flag}") == "11")
        # Hovering over the rate zone paints it green.
        pane.mouse(35, 22, STATUS_ROW)
        pane.wait_for("the rate zone in green",
                      lambda: "42m" in pane.row_with_colours(STATUS_ROW).split("9600")[0])
        # A click in the terminal window runs nothing.
        pane.mouse(0, 10, 5)
        pane.mouse(0, 10, 5, release=True)
        pane.text("k")
        pane.wait_for_text("kk")
        check("Korvalin Help Screen" not in pane.screen() and pane.status() is None,
              "a click in the window did something")
        # A click on the help zone shows the help.
        pane.mouse(35, 44, STATUS_ROW)
        pane.mouse(0, 44, STATUS_ROW)
        pane.mouse(0, 44, STATUS_ROW, release=True)
        pane.wait_for_text("Korvalin Help Screen")
        # A click on the exit zone ends the program.
        pane.mouse(0, 70, STATUS_ROW)
        pane.mouse(0, 70, STATUS_ROW, release=True)
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
        pane.wait_for_text("Exiting Korvalin. . .")
        check_terminal_restored(pane)
    finally:
        pane.close()


def test_no_mouse(binary):
    pane = Pane(binary, ["--no-mouse", "-a300", "-i0"])
    try:
        pane.wait_for_text("Baud")
        check(pane.state("#{mouse_any_flag}") == "0", "mouse reporting on with --no-mouse")
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
    finally:
        pane.close()


def test_small_terminal_and_resize(binary):
    pane = start_running(binary)
    try:
        pane.tmux("resize-window", "-t", "S", "-x", "50", "-y", "12")
        pane.text("q")
        pane.wait_for_text("qq")
        check(pane.program_pid() is not None and pane.status() is None, "korvalin died in a small terminal")
        lines = pane.screen().splitlines()
        check(all(len(line) <= 50 for line in lines), "drew beyond the terminal's width")
        pane.tmux("resize-window", "-t", "S", "-x", "80", "-y", "25")
        pane.wait_for("the status line after the resize",
                      lambda: "Alt+X Exit" in (pane.screen().splitlines() + [""] * 25)[STATUS_ROW])
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
    finally:
        pane.close()


def test_fifty_rows(binary):
    pane = Pane(binary, ["--rows=50", "-a300", "-i0"], height=50)
    try:
        pane.wait_for("the status line on row 50",
                      lambda: "Baud" in (pane.screen().splitlines() + [""] * 50)[49])
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
    finally:
        pane.close()


def test_host_option_errors_leave_the_screen_alone(binary):
    cases = [
        (["--bogus"], 2, "--bogus"),
        (["--rows=24"], 2, "--rows"),
        (["--card-irq=1"], 2, "--card-irq"),
        (["--card-base=12345"], 2, "--card-base"),
        (["--line=tcp:nohost"], 2, "tcp"),
        (["--trace=/nonexistent-dir/x.log"], 2, "trace"),
    ]
    for args, code, mention in cases:
        result = subprocess.run([binary, *args], capture_output=True, text=True, stdin=subprocess.DEVNULL)
        check(result.returncode == code, "%s: exit status %d" % (args, result.returncode))
        check(result.stdout == "", "%s: wrote to the screen: %r" % (args, result.stdout))
        lines = result.stderr.splitlines()
        check(len(lines) == 1 and mention in lines[0], "%s: message %r" % (args, result.stderr))

    # Hostile arguments come back escaped, on one line, and never reach the terminal as controls.
    for arg in ("--rows=\x1b[2J", "--card-base=1\n2", "--bogus\x1b]0;title\x07", "--trace=\x1b[?1049h/x"):
        result = subprocess.run([binary, arg], capture_output=True, stdin=subprocess.DEVNULL)
        check(result.returncode == 2, "%r: exit status %d" % (arg, result.returncode))
        message = result.stderr.decode("latin-1")
        check(message.count("\n") == 1 and message.endswith("\n"), "%r: not one line: %r" % (arg, message))
        check(all(0x20 <= ord(c) < 0x7F for c in message[:-1]), "%r: control bytes in %r" % (arg, message))

    result = subprocess.run([binary, "--version"], capture_output=True, text=True)
    check(result.returncode == 0 and result.stdout == "korvalin 5.00\n", "--version: %r" % result.stdout)
    result = subprocess.run([binary, "--help"], capture_output=True, text=True)
    check(result.returncode == 0 and "--card-base" in result.stdout, "--help: %r" % result.stdout)


def test_short_help_version_and_device_words(binary):
    def run(*args):
        return subprocess.run([binary, *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=15)

    version = run("--version")
    for args in (["-V"], ["-b9600", "-V"]):
        result = run(*args)
        check(result.returncode == 0 and result.stdout == version.stdout and result.stderr == "",
              "%s: %r %r" % (args, result.stdout, result.stderr))
    for args in (["-h"], ["--help"], ["/dev/ttyUSB0", "-h"]):
        result = run(*args)
        first = result.stdout.split("\n", 1)[0]
        check(result.returncode == 0 and first.endswith(
            "korvalin [/dev/ttyUSB0 | --line=SPEC] [-bRATE] [-iN] ..."), "%s: %r" % (args, first))
    # A missing device: the same one-line error whichever way it is named.
    missing = "/dev/korvalin-no-such-tty"
    messages = []
    for args in ([missing], ["--line=" + missing], ["--line", missing]):
        result = run(*args, "-a300", "-i0")
        check(result.returncode == 2 and result.stdout == "", "%s: status %d, drew %r"
              % (args, result.returncode, result.stdout))
        messages.append(result.stderr)
    check(len(set(messages)) == 1 and messages[0].count("\n") == 1 and missing in messages[0]
          and "No such file" in messages[0], "messages %r" % messages)
    # A value as the next word is checked like one after '='.
    result = run("--rows", "24")
    check(result.returncode == 2 and "--rows" in result.stderr, "--rows 24: %r" % result.stderr)


def test_program_arguments_pass_through(binary):
    # -a, -b, -i and -p are the program's; --card-base is the host's, wherever it stands.
    pane = start_running(binary, ["-a3f8", "-i0", "--card-base=3f8", "-b19200", "-p8N1"])
    try:
        status = pane.screen().splitlines()[STATUS_ROW]
        for field in ("03F8H", "19200 Baud", "8N1"):
            check(field in status, "status line lacks %r: %r" % (field, status))
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
    finally:
        pane.close()


def test_program_words_are_split_at_blanks(binary):
    # The program reads blank-separated words of one command tail, however the shell quoted them.
    cases = [
        (["-a300 -i5"], ("0300H", "IRQ 5", " 9600 Baud", "7E1")),
        (["-i0", "-a3f8 -b19200", "-p8N1"], ("03F8H", "IRQ X", "19200 Baud", "8N1")),
        (["-a300", "-i0", "-b 2400"], ("0300H", "IRQ X", " 9600 Baud")),  # -b alone, then 2400
    ]
    for args, fields in cases:
        pane = start_running(binary, args)
        try:
            status = pane.wait_for("the status line", lambda: pane.rows()[STATUS_ROW])
            for field in fields:
                check(field in status, "%r: status line lacks %r: %r" % (args, field, status))
            check("Base Address" not in pane.screen(), "%r: the card check ran" % (args,))
            pane.keys("M-x")
            check(pane.wait_for_exit() == 0, "%r: exit status %s" % (args, pane.status()))
        finally:
            pane.close()


def write_config(text):
    """The config file korvalin reads in these tests (see harness.CONFIG_HOME); None removes it."""
    path = os.path.join(harness.CONFIG_HOME, "korvalin", "config")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if text is None:
        if os.path.exists(path):
            os.remove(path)
    else:
        with open(path, "w") as f:
            f.write(text)
    return path


def test_profiles_come_first_and_the_command_line_wins(binary):
    profiles = "# bench profiles\n[default]\n-a300 -i5\n[bench]\n-a3f8 --card-base=3f8\n-i0 -b2400 -p8N1\n"
    cases = [
        (profiles, [], ("0300H", "IRQ 5", " 9600 Baud", "7E1")),  # [default]
        (profiles, ["--profile=bench", "-b19200"], ("03F8H", "IRQ X", "19200 Baud", "8N1")),
        (profiles, ["--profile", "bench", "-i5", "--card-base=300", "-a300"], ("0300H", "IRQ 5", " 2400 Baud", "8N1")),
        ("[default\n", ["--no-config", "-a2f8", "--card-base=2f8", "-i0"], ("02F8H", "IRQ X", " 9600 Baud")),
    ]
    try:
        for config, args, fields in cases:
            write_config(config)
            pane = start_running(binary, args)
            try:
                status = pane.wait_for("the status line", lambda: pane.rows()[STATUS_ROW])
                for field in fields:
                    check(field in status, "%r: status line lacks %r: %r" % (args, field, status))
                pane.keys("M-x")
                check(pane.wait_for_exit() == 0, "%r: exit status %s" % (args, pane.status()))
            finally:
                pane.close()
    finally:
        write_config(None)


def test_a_bad_config_or_profile_ends_before_the_screen(binary):
    def run(*args):
        return subprocess.run([binary, *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=15)
    try:
        path = write_config("[default]\n-a300\n[bench\n")
        cases = [
            ([], "korvalin: %s:3: a profile starts with a line [NAME] and nothing else\n" % path),
            (["--profile=other"], "korvalin: %s:3: a profile starts with a line [NAME] and nothing else\n" % path),
        ]
        for args, message in cases:
            result = run(*args)
            check(result.returncode == 2 and result.stdout == "" and result.stderr == message,
                  "%r: %d %r %r" % (args, result.returncode, result.stdout, result.stderr))
        write_config("[default]\n-a300\n\n--rows=24 -i0\n")
        result = run("-i5")
        check(result.returncode == 2 and result.stderr ==
              "korvalin: %s:4: --rows must be 25, 43 or 50, not '24' (in profile [default])\n" % path,
              "bad option: %r" % result.stderr)
        result = run("--profile=bench")
        check(result.returncode == 2 and result.stderr == "korvalin: %s: no profile [bench] (it has [default])\n"
              % path, "unknown profile: %r" % result.stderr)
        write_config(None)
        result = run("--profile=bench")
        check(result.returncode == 2 and result.stderr == "korvalin: --profile=bench: there is no config file %s\n"
              % path, "no file: %r" % result.stderr)
    finally:
        write_config(None)


def test_program_words_passed_over_are_named_before_the_screen(binary):
    # The words go to the terminal's normal screen before the alternate screen starts, so they are
    # there to read once korvalin has ended.
    pane = Pane(binary, ["-a300", "-i0", "-b", "19200", "-b19201", "-v"])
    try:
        pane.wait_for_text("Baud")
        check(" 9600 Baud" in pane.rows()[STATUS_ROW], "the rate changed: %r" % pane.rows()[STATUS_ROW])
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
        screen = pane.tmux("capture-pane", "-p", "-J", "-t", "S")  # wrapped lines joined
        for line in ("korvalin: the program passes over '-b': no rate: it follows the letter, with no blank (-b9600)",
                     "korvalin: the program passes over '19200': no such option; the program's options are"
                     " -a -b -i -p",
                     "korvalin: the program passes over '-b19201': not a rate: 1200 2400 4800 9600 14400 19200"
                     " 28800 38400 57600 115200",
                     "korvalin: the program passes over '-v': no such option"):
            check(line in screen, "not on the screen after exit: %r\n%s" % (line, screen))
    finally:
        pane.close()


def test_address_apart_from_its_option_is_refused(binary):
    # -a and 300 as two words: -a names address 0, the system board's, which is refused.
    pane = Pane(binary, ["-a", "300", "-i0"])
    try:
        pane.wait_for_text("Address 0000H belongs to the system board, not to a card!")
        pane.text(" ")
        pane.wait_for_text("or press ENTER for 300.")
        pane.keys("Enter")
        pane.wait_for("the status line", lambda: "0300H" in pane.rows()[STATUS_ROW])
        pane.keys("M-x")
        check(pane.wait_for_exit() == 0, "exit status %s" % pane.status())
        check_terminal_restored(pane)
    finally:
        pane.close()


def test_stop_and_continue_from_a_job_control_shell(binary):
    # An interactive shell with job control in the pane; korvalin runs as its foreground job.
    pane = harness.Pane("korvalin-e2e", "bash", ["--norc", "--noprofile", "-i"])
    try:
        pane.wait_for("a prompt", lambda: pane.screen().strip())
        pane.text("PS1='jc$ '; unset HISTFILE\n")
        pane.wait_for_text("jc$ ")
        pane.text("%s -a300 -i0\n" % binary)
        pane.wait_for_text("Baud")
        pane.wait_for("mouse reporting", lambda: pane.state("#{mouse_any_flag}") == "1")
        pid = None
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and os.readlink("/proc/%s/exe" % entry) == os.path.realpath(binary):
                    pid = int(entry)
            except OSError:
                pass
        check(pid is not None, "korvalin's process not found")
        # The main loop has started once the OUT bits show as set: the screen is settled.
        pane.wait_for("the main loop", lambda: "\u250211\u2502" in pane.rows()[STATUS_ROW])
        before = pane.rows()[STATUS_ROW]
        ours = pane.state("#{pane_title}")
        check(ours.startswith("korvalin: "), "no title of ours: %r" % ours)

        os.kill(pid, signal.SIGTSTP)
        pane.wait_for("the shell's screen", lambda: pane.state("#{alternate_on}") == "0")
        pane.wait_for_text("Stopped")
        check(pane.state("#{mouse_any_flag}#{mouse_all_flag}#{mouse_sgr_flag}") == "000",
              "mouse reporting left on while stopped")
        check(pane.state("#{cursor_flag}") == "1", "cursor hidden while stopped")
        pane.text("echo still-here\n")
        pane.wait_for_text("still-here")  # the shell has a usable line-mode terminal

        pane.text("fg\n")
        pane.wait_for("the alternate screen again", lambda: pane.state("#{alternate_on}") == "1")
        pane.wait_for("everything redrawn", lambda: pane.rows()[STATUS_ROW] == before)
        pane.wait_for("mouse reporting again", lambda: pane.state("#{mouse_any_flag}") == "1")
        pane.text("xy")  # raw again: each key goes through at once and comes back on the loopback
        pane.wait_for_text("xxyy")
        pane.wait_for("the cursor shown again", lambda: pane.state("#{cursor_flag}") == "1")
        pane.wait_for("our title again", lambda: pane.state("#{pane_title}") == ours)
        pane.keys("M-x")
        pane.wait_for("the shell's screen", lambda: pane.state("#{alternate_on}") == "0")
        check(pane.state("#{pane_title}") != ours, "our title stayed behind after exit")
        pane.text("echo status=$?\n")
        pane.wait_for_text("status=0")
    finally:
        pane.close()


def test_terminal_closing_without_a_hangup_ends_korvalin(binary):
    # setsid: korvalin has no controlling terminal, so closing the pane sends it no SIGHUP; it
    # sees the end of its input and must end as on a hang-up, taking its link with it.
    directory = tempfile.mkdtemp(prefix="korvalin-e2e-")
    link = os.path.join(directory, "line")
    pane = harness.Pane("korvalin-e2e", "setsid", [binary, "--line=pty:" + link, "-a300", "-i0"])
    try:
        pane.wait_for_text("Baud")
        pid = pane.program_pid()
        check(pid is not None, "korvalin's process not found")
        check(os.path.islink(link), "no link while running")
        pane.close()
        harness.wait_for("korvalin to end", lambda: not os.path.exists("/proc/%d" % pid)
                         or open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "Z")
        check(not os.path.lexists(link), "the link outlived korvalin")
    finally:
        pane.close()
        shutil.rmtree(directory, ignore_errors=True)


def test_trace_to_a_fifo_without_a_reader_is_refused_at_once(binary):
    directory = tempfile.mkdtemp(prefix="korvalin-e2e-")
    try:
        fifo = os.path.join(directory, "fifo")
        os.mkfifo(fifo)
        try:
            result = subprocess.run([binary, "--trace=" + fifo, "-a300"], capture_output=True, text=True,
                                    stdin=subprocess.DEVNULL, timeout=10)
        except subprocess.TimeoutExpired:
            raise harness.Failure("korvalin blocked opening a FIFO with no reader")
        check(result.returncode == 2, "exit status %d" % result.returncode)
        lines = result.stderr.splitlines()
        check(len(lines) == 1 and "cannot open trace file" in lines[0] and "nothing is reading" in lines[0],
              "message %r" % result.stderr)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


F_SETPIPE_SZ = 1031  # Linux's fcntl commands
F_GETPIPE_SZ = 1032


class StalledReader:
    """A FIFO whose reader never reads, its pipe made one page small so that it fills at once."""

    def __init__(self, directory):
        self.path = os.path.join(directory, "fifo")
        os.mkfifo(self.path)
        self.fd = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, F_SETPIPE_SZ, 4096)

    def full(self):
        """All but the room korvalin keeps for its last line."""
        queued = struct.unpack("i", fcntl.ioctl(self.fd, termios.FIONREAD, b"\0" * 4))[0]
        return queued >= fcntl.fcntl(self.fd, F_GETPIPE_SZ) - 128

    def take(self):
        data = b""
        while True:
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                return data
            if not chunk:
                return data
            data += chunk

    def close(self):
        os.close(self.fd)


def test_a_log_or_trace_reader_that_stops_never_holds_korvalin(binary):
    for option in ("--trace", "--log"):
        for how in ("Alt+X", signal.SIGTERM, signal.SIGINT):
            case = "%s, %s" % (option, how if how == "Alt+X" else signal.Signals(how).name)
            directory = tempfile.mkdtemp(prefix="korvalin-e2e-")
            reader = StalledReader(directory)
            pane = start_running(binary, [option + "=" + reader.path, "-a300", "-i5", "-b9600", "-p8N1"])
            try:
                pane.keys("F2")  # 115200
                pane.keys("M-u")  # the test pattern, until the next key
                pane.wait_for("%s: the reader's pipe full" % case, reader.full)
                pane.text("A")  # ends the pattern: sent, looped back and shown, but not taken
                pane.wait_for("the A shown", lambda: any("A" in row for row in pane.rows()[:STATUS_ROW]))
                start = time.monotonic()
                if how == "Alt+X":
                    pane.keys("M-x")
                else:
                    os.kill(pane.program_pid(), how)
                status = pane.wait_for_exit()
                took = time.monotonic() - start
                check(took < 5, "%s: korvalin took %.1f s to end" % (case, took))
                check(status == (0 if how == "Alt+X" else 128 + how), "%s: exit status %d" % (case, status))
                check_terminal_restored(pane)
                last = reader.take().rsplit(b"\n", 2)[-2]
                check(re.fullmatch(rb"-- \d+ bytes not written: the reader was behind when korvalin ended", last),
                      "%s: the last line is %r" % (case, last))
            finally:
                pane.close()
                reader.close()
                shutil.rmtree(directory, ignore_errors=True)


def test_pty_link_never_replaces_the_users_link(binary):
    directory = tempfile.mkdtemp(prefix="korvalin-e2e-")
    try:
        link = os.path.join(directory, "cur")
        os.symlink("/somewhere/of/the/users", link)
        result = subprocess.run([binary, "--line=pty:" + link, "-a300"], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=10)
        check(result.returncode == 2, "exit status %d" % result.returncode)
        lines = result.stderr.splitlines()
        check(len(lines) == 1 and "already exists" in lines[0], "message %r" % result.stderr)
        check(os.readlink(link) == "/somewhere/of/the/users", "the user's link was changed")
    finally:
        shutil.rmtree(directory, ignore_errors=True)


TESTS = [
    test_start_up_typing_and_alt_x,
    test_overlong_escape_sequences_never_reach_the_line,
    test_escape_on_the_card_check_ends_the_program,
    test_function_keys_and_status_line,
    test_mouse_hover_and_clicks,
    test_no_mouse,
    test_small_terminal_and_resize,
    test_fifty_rows,
    test_host_option_errors_leave_the_screen_alone,
    test_short_help_version_and_device_words,
    test_program_arguments_pass_through,
    test_program_words_are_split_at_blanks,
    test_address_apart_from_its_option_is_refused,
    test_profiles_come_first_and_the_command_line_wins,
    test_a_bad_config_or_profile_ends_before_the_screen,
    test_program_words_passed_over_are_named_before_the_screen,
    test_stop_and_continue_from_a_job_control_shell,
    test_terminal_closing_without_a_hangup_ends_korvalin,
    test_trace_to_a_fifo_without_a_reader_is_refused_at_once,
    test_a_log_or_trace_reader_that_stops_never_holds_korvalin,
    test_pty_link_never_replaces_the_users_link,
]
# Termination requests, faults, user signals, resource limits, timers, traps, real-time signals.
for _sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGSEGV, signal.SIGABRT,
             signal.SIGUSR1, signal.SIGXFSZ, signal.SIGALRM, signal.SIGTRAP, signal.SIGRTMIN + 2):
    _test = make_signal_test(_sig)
    _name = signal.Signals(_sig).name if _sig in signal.valid_signals() and _sig < signal.SIGRTMIN \
        else "SIGRTMIN_PLUS_%d" % (_sig - signal.SIGRTMIN)
    _test.__name__ = "test_terminal_restored_after_%s" % _name
    TESTS.append(_test)


def main():
    return run_tests(TESTS)


if __name__ == "__main__":
    sys.exit(main())
