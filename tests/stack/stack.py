"""The whole stack over the emulated modem, for system tests and the demo.

A Stack runs, in a temporary WMX_ROOT and two network namespaces of its own (names unique to
the process and the stack, addresses from 198.18.0.0/15):

  wmxemud      the emulated modem's bus (WMX_USB=emu); its data path in the "network" namespace
  wmxinit      optional, --watch: mode switch and firmware download
  wmxusbnicd   the driver host; its TAP interfaces live in the "host" namespace
  wmxserviced  the service; its IPC port is read from Config.ini

Each step waits for readiness by polling with generous bounds (never a fixed sleep). stop()
ends every process the stack started (SIGTERM, then SIGKILL after a bound), deletes its
namespaces and its root; it runs from `with`, from atexit and on SIGTERM/SIGINT, so a failing
test leaves nothing behind. Nothing the stack did not start is ever signalled.

    with Stack(modems=2) as stack:
        stack.wait_device_count(2)
        port = stack.port
"""

import atexit
import os
import re
import secrets
import shutil
import signal
import subprocess
import tempfile
import time

BIN = os.environ.get("WMX_BIN", "build/asan/bin")

CONFIG_DIR = "var/lib/wmx/AppData/ZelkWimaxCM"
REGISTRY_DIR = "var/lib/wmx/registry"

_live = []


def _stop_all():
    for stack in list(_live):
        stack.stop()


atexit.register(_stop_all)


def _on_signal(signum, _frame):
    _stop_all()
    raise SystemExit(128 + signum)


def eventually(predicate, bound=60.0, step=0.05, what="condition"):
    """Polls `predicate` until it returns a true value (which is returned); raises TimeoutError
    after `bound` seconds. The bound only stops a broken run; it is never what a test waits for."""
    end = time.monotonic() + bound
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(step)


def _read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def _run(*args, check=False):
    return subprocess.run(list(args), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, check=check)


class StackError(RuntimeError):
    pass


class Stack:
    """One stack. Options:

    modems        how many emulated modems are plugged in
    personality   the modems' USB personality at power-up ("net", "cdrom", "boot")
    firmware      True: a firmware image (wmxfwimage) in the driver folder with "FWName" set for
                  wmxinit, and the emulator checks every byte it receives against it
    init          True: run `wmxinit --watch` before the driver host
    scenario      extra scenario text for the emulator (appended to the stack's own [data])
    data          extra lines of the emulator's [data] section (dhcp_range, dns, domain: the
                  emulated network then serves DHCP with dnsmasq, its log in <root>/dnsmasq.log)
    service       False: stop after the driver host
    env           extra environment for every program
    """

    def __init__(self, modems=1, personality=None, firmware=False, init=False, scenario="",
                 service=True, env=None, bin_dir=None, keep_on_failure=True, data=""):
        self.bin = bin_dir or BIN
        self.modems = modems
        self.personality = personality
        self.firmware = firmware
        self.init = init
        self.scenario_text = scenario
        self.data_text = data
        self.with_service = service
        self.extra_env = dict(env or {})
        self.keep_on_failure = keep_on_failure
        self.failed = False
        tag = f"{os.getpid() % 100000}-{secrets.token_hex(2)}"
        self.host_ns = f"wmxst-h-{tag}"
        self.net_ns = f"wmxst-n-{tag}"
        self.root = None
        self.procs = {}  # name -> Popen, in start order
        self.port = 0
        self._namespaces = []
        self._signals_installed = False

    # ---- life cycle -------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.failed = True
            self.stop()
            raise
        return self

    def __exit__(self, exc_type, _exc, _tb):
        if exc_type is not None:
            self.failed = True
        self.stop()
        return False

    @property
    def env(self):
        env = dict(os.environ, WMX_ROOT=self.root, WMX_USB="emu", WMX_TRACE="stderr")
        env.pop("NOTIFY_SOCKET", None)
        env.update(self.extra_env)
        return env

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self):
        if os.geteuid() != 0:
            raise StackError("needs root for network namespaces and TAP interfaces")
        self.root = tempfile.mkdtemp(prefix="wmx-stack-")
        _live.append(self)
        if threading_main() and not self._signals_installed:
            for sig in (signal.SIGTERM, signal.SIGINT):
                if signal.getsignal(sig) in (signal.SIG_DFL, signal.default_int_handler):
                    signal.signal(sig, _on_signal)
            self._signals_installed = True
        for ns in (self.host_ns, self.net_ns):
            if _run("ip", "netns", "add", ns).returncode != 0:
                raise StackError(f"cannot create network namespace {ns}")
            self._namespaces.append(ns)
            _run("ip", "-n", ns, "link", "set", "lo", "up")
        self.start_emulator()
        if self.init:
            self.start_init()
        self.start_nicd()
        if self.with_service:
            self.start_service()

    def start_emulator(self):
        scenario = self.path("stack.scenario")
        with open(scenario, "w") as f:
            f.write("[modem]\n")
            f.write(f"modems = {self.modems}\n")
            if self.personality:
                f.write(f"personality = {self.personality}\n")
            f.write(self.scenario_text + "\n")
            f.write(f"[data]\nnetns = {self.net_ns}\ntap = wmxemu0\naddress = 198.18.9.1/24\n")
            f.write(self.data_text + "\n")
        args = ["--scenario", scenario]
        if self.firmware:
            image = self.make_firmware()
            args += ["--firmware", image]
        self._start_ready("wmxemud", args)

    def make_firmware(self, key=0x0100):
        """Writes the image file into the driver folder and names it in wmxinit's key."""
        r = self.tool("wmxfwimage", "--install", "--device-key", hex(key), check=True)
        return self.path("lib/firmware/wmx/wmx.img") if r else None

    def start_init(self):
        self._start("wmxinit", ["--watch"])

    def start_nicd(self):
        self._start_ready("wmxusbnicd", ["--tap-netns", self.host_ns, "--tap-name", "wmx%d",
                                         "--debug-level", "1"])

    def start_service(self):
        # A fresh root: the service creates the folder where it publishes its port.
        proc = self._start("wmxserviced", [])
        config = self.path(CONFIG_DIR, "Config.ini")

        def published():
            if proc.poll() is not None:
                raise StackError(f"wmxserviced ended early ({proc.returncode}):\n"
                                 + self.log("wmxserviced")[-4000:])
            # The port this start published (a restart finds the last one's still written).
            log = self.log("wmxserviced")
            m = re.search(r"IPCSrvPort=(\d+)", _read(config))
            # Without a trace (benchmarks) the published port is the only sign.
            if self.env.get("WMX_TRACE", "") in ("", "0"):
                return int(m.group(1)) if m else 0
            logged = re.search(r"IPC Port (\d+)", log)
            if m and logged and m.group(1) == logged.group(1) and "is ready" in log:
                return int(m.group(1))
            return 0

        self.port = eventually(published, what="the service's IPC port")

    def _start(self, name, args, pass_fds=()):
        log = open(self.path(f"{name}.log"), "w")
        proc = subprocess.Popen([os.path.join(self.bin, name)] + args, env=self.env,
                                stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                pass_fds=pass_fds)
        log.close()
        self.procs[name] = proc
        return proc

    def _start_ready(self, name, args):
        """Starts a program that writes a line on --ready-fd when it serves."""
        r, w = os.pipe()
        try:
            proc = self._start(name, args + ["--ready-fd", str(w)], pass_fds=(w,))
        finally:
            os.close(w)
        with os.fdopen(r) as ready:
            # The read ends at the line or when the program exits without one.
            line = ready.readline()
        if not line:
            proc.wait(timeout=30)
            raise StackError(f"{name} did not become ready ({proc.returncode}):\n"
                             + self.log(name)[-4000:])
        return proc

    def stop_process(self, name, bound=60):
        """SIGTERM, then SIGKILL after `bound` seconds; the exit status (None if never run)."""
        proc = self.procs.pop(name, None)
        if proc is None:
            return None
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=bound)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return proc.returncode

    def stop(self):
        """Stops everything in reverse start order; returns {name: exit status}."""
        statuses = {}
        for name in reversed(list(self.procs)):
            statuses[name] = self.stop_process(name)
        while self._namespaces:
            _run("ip", "netns", "del", self._namespaces.pop())
        if self in _live:
            _live.remove(self)
        if self.root and os.path.isdir(self.root):
            if self.failed and self.keep_on_failure:
                print(f"stack: kept {self.root} for inspection")
            else:
                shutil.rmtree(self.root, ignore_errors=True)
        return statuses

    # ---- observation and control ------------------------------------------------------------

    def log(self, name):
        return _read(self.path(f"{name}.log"))

    def emuctl(self, *args, modem=1):
        """Runs wmxemuctl against this stack's emulator; (exit status, output)."""
        r = subprocess.run([os.path.join(self.bin, "wmxemuctl"), "--modem", str(modem)]
                           + list(args), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=60)
        return r.returncode, r.stdout

    def tool(self, name, *args, timeout=60, check=False):
        """Runs a program of the stack (wmxctl, sdk_capi_client...) in this WMX_ROOT."""
        r = subprocess.run([os.path.join(self.bin, name)] + list(args), env=self.env,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=timeout)
        if check and r.returncode != 0:
            raise StackError(f"{name} {' '.join(args)}: {r.returncode}\n{r.stdout}{r.stderr}")
        return r

    def registry(self, key):
        """{value name: text} of a registry key file (e.g. "software/wimax")."""
        out = {}
        for line in _read(self.path(REGISTRY_DIR, key + ".reg")).splitlines():
            m = re.match(r'\s*"([^"]*)"\s*=\s*(.*)$', line)
            if m:
                out[m.group(1).lower()] = m.group(2).strip()
        return out

    def device_count(self):
        value = self.registry("software/wimax").get("devicecount", "")
        m = re.match(r"dword:([0-9a-fA-F]+)", value)
        return int(m.group(1), 16) if m else None

    def wait_device_count(self, n, bound=60):
        return eventually(lambda: self.device_count() == n, bound=bound,
                          what=f"DeviceCount {n} (now {self.device_count()})")

    def wait_log(self, name, pattern, bound=60, count=1):
        """Waits until `pattern` (a regular expression) occurs `count` times in a log."""
        rx = re.compile(pattern)
        return eventually(lambda: len(rx.findall(self.log(name))) >= count, bound=bound,
                          what=f"{count} x '{pattern}' in {name}.log")

    def ns_run(self, *args):
        """A command inside the host namespace (where the TAP interfaces are)."""
        return _run("ip", "netns", "exec", self.host_ns, *args)

    def net_run(self, *args):
        """A command inside the emulated network's namespace (the network side of the air)."""
        return _run("ip", "netns", "exec", self.net_ns, *args)


def threading_main():
    import threading
    return threading.current_thread() is threading.main_thread()
