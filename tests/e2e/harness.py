"""What the end-to-end scripts share: the failure type, check(), korvalin in a tmux pane, and the
runner that prints one "ok" or "FAIL" line per test and a last line "N passed, N failed" for
run.sh to total.

Standard library only. Each script puts its own folder on sys.path before importing this.
"""

import atexit
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

DEADLINE = 15.0  # seconds for anything to show up

# korvalin reads its profiles from $XDG_CONFIG_HOME/korvalin/config: the tests run with a folder of
# their own there, empty unless a test writes a config, so that no profile of the user's applies.
CONFIG_HOME = tempfile.mkdtemp(prefix="korvalin-e2e-config-")
os.environ["XDG_CONFIG_HOME"] = CONFIG_HOME
atexit.register(shutil.rmtree, CONFIG_HOME, True)
HANG = 300.0  # seconds a wait on work that keeps moving may take in all: only a hang comes near it


class Failure(Exception):
    pass


class Skip(Exception):
    """Raised by a test that cannot run here; its text says why."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, deadline=DEADLINE, screen=None, poll=0.05, progress=None):
    """Looks every poll seconds until predicate() gives something true, and returns it. Fails
    after deadline seconds, showing screen() when given. With progress, a function whose value
    changes as the work moves on (the screen, the bytes received so far), the deadline counts from
    its last change instead: bulk work that is slow on a busy machine still passes, and only work
    that has stopped fails (or work still moving after HANG seconds)."""
    start = moved = time.monotonic()
    seen = progress() if progress else None
    while True:
        value = predicate()
        if value:
            return value
        now = time.monotonic()
        if progress:
            current = progress()
            if current != seen:
                seen, moved = current, now
        if now - moved > deadline or now - start > HANG:
            extra = ("; screen:\n" + screen()) if screen else ""
            raise Failure("timed out waiting for %s%s" % (what, extra))
        time.sleep(poll)


class Pane:
    """korvalin in a detached tmux pane on its own server (tmux -L <name>-<pid>-<n>), run by sh
    so that its exit status, and on request its stderr and the terminal settings before and
    after it, can be read afterwards.

    name: the server's and the temporary folder's prefix. env: the environment for tmux (None:
    this process's). utf8: start the server with -u. keep_stderr: send korvalin's stderr to a
    file. record_stty: record stty -g before and after. poll: seconds between looks."""

    counter = 0

    def __init__(self, name, binary, args=(), width=80, height=25, env=None, utf8=False,
                 keep_stderr=False, record_stty=False, poll=0.05):
        Pane.counter += 1
        self.server = "%s-%d-%d" % (name, os.getpid(), Pane.counter)
        self.dir = tempfile.mkdtemp(prefix=name + "-")
        self.height = height
        self.env = env
        self.poll = poll
        script = os.path.join(self.dir, "run.sh")
        command = " ".join(shlex.quote(a) for a in [binary, *args])
        stty = "stty -g > stty-%s\n"
        with open(script, "w") as f:
            f.write(
                "ulimit -c 0\n"
                "cd %s\n" % shlex.quote(self.dir)
                + (stty % "before" if record_stty else "")
                + command + (" 2> stderr" if keep_stderr else "") + "\n"
                "echo $? > status.tmp; mv status.tmp status\n"
                + (stty % "after" if record_stty else "")
                + "exec sleep 3600\n"
            )
        self.tmux(*(["-u"] if utf8 else []), "new-session", "-d", "-s", "S", "-x", str(width),
                  "-y", str(height), "exec sh " + shlex.quote(script))

    def tmux(self, *args):
        result = subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args],
                                capture_output=True, text=True, env=self.env)
        if result.returncode != 0:
            raise Failure("tmux %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout

    def close(self):
        subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", "kill-server"],
                       capture_output=True, env=self.env)
        shutil.rmtree(self.dir, ignore_errors=True)

    # --- looking ---

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "S")

    def rows(self):
        return (self.screen().split("\n") + [""] * self.height)[: self.height]

    def row_with_colours(self, row):
        return self.tmux("capture-pane", "-p", "-e", "-t", "S", "-S", str(row), "-E", str(row))

    def state(self, fmt):
        return self.tmux("display", "-p", "-t", "S", fmt).strip()

    def wait_for(self, what, predicate, deadline=DEADLINE, progress=None):
        return wait_for(what, predicate, deadline, self.screen, self.poll, progress)

    def wait_for_text(self, text, deadline=DEADLINE):
        return self.wait_for(repr(text), lambda: text in self.screen(), deadline)

    def wait_for_bulk(self, text, deadline=DEADLINE):
        """Waits for text at the end of bulk output, for as long as the screen keeps changing."""
        return self.wait_for(repr(text), lambda: text in self.screen(), deadline,
                             progress=self.screen)

    def status(self):
        path = os.path.join(self.dir, "status")
        return open(path).read().strip() if os.path.exists(path) else None

    def wait_for_exit(self):
        return int(self.wait_for("korvalin to end", self.status))

    def stty(self, which):
        with open(os.path.join(self.dir, "stty-" + which)) as f:
            return f.read().strip()

    def stderr(self):
        path = os.path.join(self.dir, "stderr")
        return open(path, errors="replace").read() if os.path.exists(path) else ""

    def program_pid(self):
        """The process the pane's shell started: korvalin while it runs."""
        shell = int(self.state("#{pane_pid}"))
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == shell:
                return int(entry)
        return None

    # --- typing ---

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "S", *keys)

    def text(self, text):
        self.tmux("send-keys", "-t", "S", "-l", text)


def run_tests(tests, argv=None):
    """Runs tests (functions taking the binary's path) named on the command line, or all of them.
    A test raising Skip prints "skip NAME: why" and counts as skipped: the last line then ends in
    ", N skipped". Returns the exit status: 0 when all passed, 1 when any failed, 2 on a usage
    error."""
    argv = sys.argv if argv is None else argv
    if len(argv) < 2:
        print("usage: %s PATH/TO/korvalin [TEST-NAME...]" % os.path.basename(argv[0]),
              file=sys.stderr)
        return 2
    binary = os.path.abspath(argv[1])
    wanted = set(argv[2:])
    if shutil.which("tmux") is None:
        print("tmux is not installed", file=sys.stderr)
        return 2
    if not os.access(binary, os.X_OK):
        print("not an executable: %s" % binary, file=sys.stderr)
        return 2
    passed = failed = skipped = 0
    for test in tests:
        name = test.__name__
        if wanted and name not in wanted:
            continue
        try:
            test(binary)
        except Skip as why:
            skipped += 1
            print("skip %s: %s" % (name, why))
        except Failure as failure:
            failed += 1
            print("FAIL %s\n  %s" % (name, str(failure).replace("\n", "\n  ")))
        except Exception:
            failed += 1
            print("FAIL %s\n  %s" % (name, traceback.format_exc().replace("\n", "\n  ")))
        else:
            passed += 1
            print("ok   %s" % name)
        sys.stdout.flush()
    print("%d passed, %d failed" % (passed, failed) + (", %d skipped" % skipped if skipped else ""))
    return 1 if failed else 0
