"""A real ser2net between korvalin and a pseudo-terminal, for the end-to-end tests and the bench.

Ser2net makes a pty pair and runs ser2net in the foreground on it: the slave is ser2net's serial
device, the master is the device's far side (`peer`, a PtyPeer of peer_e2e.py). Three accepters on free ports
of 127.0.0.1 lead to the same device, one at a time:

    rfc2217   telnet(rfc2217),tcp   Telnet with COM-PORT-OPTION: the client sets the port up
    telnet    telnet,tcp            Telnet without it: bytes only (0xFF doubled on the wire)
    raw       tcp                   raw TCP

The device's settings read at the master are the slave's (Linux): the rate and the stop bits as
ser2net set them. A pty keeps 8 data bits without parity whatever it is asked, so what ser2net
asked of the device is also written down by a small library preloaded into it (termios_spy.c,
built here with the C compiler), in order with its writes to the device: events() gives them,
requests() the settings alone, last() the latest.

stop() kills ser2net (SIGKILL: nothing put back, as a crash or a power cut) and start() starts it
again on the same ports. Standard library only.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import DEADLINE  # noqa: E402
from peer_e2e import PtyPeer  # noqa: E402
SPY_SOURCE = os.path.join(HERE, "termios_spy.c")

# Rate codes of c_cflag and their bit rates, for what the kernel and the spy report.
RATES = {getattr(termios, "B%d" % r): r for r in (
    50, 75, 110, 134, 150, 200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600,
    115200, 230400, 460800, 921600) if hasattr(termios, "B%d" % r)}
BOTHER = 0o010000
CBAUD = 0o010017
CMSPAR = 0o10000000000


def missing():
    """Why the fixture cannot run here (None: it can)."""
    if shutil.which("ser2net") is None:
        return "ser2net is not installed (scripts/ensure-deps.sh --tests installs it)"
    if compiler() is None:
        return "no C compiler for the termios spy"
    return None


def compiler():
    for name in ("cc", "gcc", "clang"):
        if shutil.which(name):
            return name
    return None


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listening_ports():
    """The TCP ports of 127.0.0.1 or any address that something listens on."""
    ports = set()
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            address, state = fields[1], fields[3]
            if state == "0A":
                ports.add(int(address.split(":")[1], 16))
    return ports


def frame(cflag):
    """'8E1' and the like from c_cflag."""
    bits = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE]
    if not cflag & termios.PARENB:  # PARODD and CMSPAR mean nothing then
        letter = "N"
    elif cflag & CMSPAR:
        letter = "M" if cflag & termios.PARODD else "S"
    else:
        letter = "O" if cflag & termios.PARODD else "E"
    return "%d%s%d" % (bits, letter, 2 if cflag & termios.CSTOPB else 1)


def rate_of(cflag, exact=0):
    code = cflag & CBAUD
    return exact if code == BOTHER else RATES.get(code, 0)


class Ser2net:
    """ser2net serving the slave of a new pty pair; see the module's text."""

    KINDS = ("rfc2217", "telnet", "raw")

    def __init__(self, baud="9600n81", device=None):
        """baud: the connector's settings, in force until a client changes them. device: serve
        this terminal device (whose far side the caller holds) instead of a new pty's slave;
        then the device-side methods here are not for use."""
        self.dir = tempfile.mkdtemp(prefix="korvalin-ser2net-")
        self.peer = None  # the device's far side: send(), pump(), received, wait_received()
        if device is None:
            self.peer = PtyPeer()
            device = self.peer.path
        self.path = device
        self.baud = baud
        self.ports = {kind: free_port() for kind in self.KINDS}
        self.spy_log = os.path.join(self.dir, "termios.log")
        self.output = os.path.join(self.dir, "ser2net.out")
        self.proc = None
        try:
            self.spy = self.build_spy()
            self.write_config()
            self.start()
        except BaseException:
            self.close()
            raise

    # --- ser2net itself ---

    def build_spy(self):
        library = os.path.join(self.dir, "termios_spy.so")
        result = subprocess.run([compiler(), "-shared", "-fPIC", "-O1", "-o", library, SPY_SOURCE,
                                 "-ldl"], capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError("building the termios spy: " + result.stderr)
        return library

    def write_config(self):
        accepters = {"rfc2217": "telnet(rfc2217),tcp", "telnet": "telnet,tcp", "raw": "tcp"}
        text = "%YAML 1.1\n---\n"
        for kind in self.KINDS:
            text += ("connection: &%s\n"
                     "  accepter: %s,127.0.0.1,%d\n"
                     "  connector: serialdev,%s,%s,local\n"
                     % (kind, accepters[kind], self.ports[kind], self.path, self.baud))
        self.config = os.path.join(self.dir, "ser2net.yaml")
        with open(self.config, "w") as f:
            f.write(text)

    def start(self):
        """Starts ser2net and returns once all three accepters listen."""
        env = dict(os.environ, LD_PRELOAD=self.spy, TERMIOS_SPY_LOG=self.spy_log,
                   TERMIOS_SPY_DEVICE=self.path)
        with open(self.output, "ab") as out:
            self.proc = subprocess.Popen(["ser2net", "-n", "-d", "-c", self.config],
                                         stdin=subprocess.DEVNULL, stdout=out,
                                         stderr=subprocess.STDOUT, env=env)
        end = time.monotonic() + DEADLINE
        while not set(self.ports.values()) <= listening_ports():
            if self.proc.poll() is not None:
                raise RuntimeError("ser2net ended with status %d:\n%s"
                                   % (self.proc.returncode, self.log()))
            if time.monotonic() > end:
                raise RuntimeError("ser2net does not listen:\n" + self.log())
            time.sleep(0.05)

    def stop(self, signum=signal.SIGKILL):
        """Ends ser2net (by default at once, putting nothing back) and waits for it."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signum)
            try:
                self.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def log(self):
        try:
            with open(self.output, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        self.stop()
        if self.peer is not None:
            self.peer.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def line(self, kind):
        """korvalin's --line for an accepter."""
        scheme = {"rfc2217": "rfc2217", "telnet": "telnet", "raw": "tcp"}[kind]
        return "%s:127.0.0.1:%d" % (scheme, self.ports[kind])

    # --- the device's settings ---

    def rate(self):
        """The device's rate as the kernel holds it."""
        return self.peer.exact_rate()

    def stop_bits(self):
        return 2 if self.peer.settings()[2] & termios.CSTOPB else 1

    def events(self):
        """What ser2net did to the device, oldest first: ("set", rate, frame) for each setting
        asked, ("break", "on"|"off") and ("wrote", n) for each write of n bytes."""
        out = []
        try:
            with open(self.spy_log) as f:
                for line in f:
                    words = line.split()
                    if words[0] == "set":
                        cflag = int(words[1], 8)
                        out.append(("set", rate_of(cflag, int(words[2])), frame(cflag)))
                    elif words[0] == "break":
                        out.append(("break", words[1]))
                    elif words[0] == "wrote":
                        out.append(("wrote", int(words[1])))
        except FileNotFoundError:
            pass
        return out

    def requests(self):
        """(rate, frame) of every setting ser2net asked of the device, oldest first."""
        return [e[1:] for e in self.events() if e[0] == "set"]

    def last(self):
        requests = self.requests()
        return requests[-1] if requests else None

    def forget_requests(self):
        try:
            os.unlink(self.spy_log)
        except FileNotFoundError:
            pass

    def put_device_to(self, rate_code, cstopb=False):
        """Sets the device's rate and stop bits from this side, as another program would."""
        attrs = self.peer.settings()
        attrs[4] = attrs[5] = rate_code
        attrs[2] = (attrs[2] & ~termios.CSTOPB) | (termios.CSTOPB if cstopb else 0)
        termios.tcsetattr(self.peer.master, termios.TCSANOW, attrs)
