#!/usr/bin/env python3
"""Connect and disconnect end to end over the emulated modem, on the stack fixture (wmxemud,
wmxusbnicd and wmxserviced in a temporary WMX_ROOT and namespaces of their own):

  connect   the plain C application connects with a subscription and sees the stages (status 6
            with progress 0, 1, 3, 5), status 7 and result 0, the scenario's link and base
            station and NSP, the statistics, then disconnects and sees the result and status 4
            within a second;
            wmxctl connects by name, returns, and the connection is still up a few seconds later
            for a fresh process; wmxctl disconnect ends it and its holder; a holder whose modem
            is unplugged ends by itself.
  failure   a scenario whose association fails: result 1 to the C application, wmxctl names the
            stage and leaves no holder, and automatic scanning resumes.

    connect_system_test.py [CASE...]   (default: all)

Needs root (namespaces, TAP); skipped otherwise.
"""

import json
import os
import re
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("WMX_SOURCE", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE, "tests/stack"))

from stack import Stack, eventually  # noqa: E402

failures = []

# One home network whose two antennas see the same levels, so that the link status shows the
# scenario's values combined with themselves (API values +3).
SCENARIO = """
[network home]
nsp_id = 00:00:01
name = WMX Home
bsid = 00:00:01:00:00:01
rssi = -55
cinr = 22
rssi2 = -55
cinr2 = 22

[subscription home]
home_nsp = 00:00:01
name = WMX Home
text = emu@wmx.test
flags = 0x0001

[timing]
scan = 100
"""

FREQUENCY = 2593000
RSSI = -55 + 123 + 3
CINR = 22 + 10 + 3
BSID = "00:00:01:00:00:01"
HOLD = "run/wmx/wmxctl-hold-{}.pid"
# How long the connection must outlast the command that made it.
OUTLAST_S = 3


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def ctl(stack, *args, timeout=120):
    r = stack.tool("wmxctl", *args, timeout=timeout)
    print(f"$ wmxctl {' '.join(args)}  [exit {r.returncode}]\n{r.stdout}{r.stderr}", end="",
          flush=True)
    return r


def json_lines(text):
    out = []
    for line in text.splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


def modem_name(stack):
    r = ctl(stack, "--json", "list")
    devices = json.loads(r.stdout)["devices"] if r.returncode == 0 else []
    return devices[0]["name"] if devices else ""


def holder_path(stack, name):
    return stack.path(HOLD.format(re.sub(r"[^A-Za-z0-9._-]", "_", name)))


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] == "Z"
    except OSError:
        return True


def run_c_client(stack, *args):
    r = stack.tool("connect_capi_client", *args, timeout=180)
    print(f"$ connect_capi_client {' '.join(args)}  [exit {r.returncode}]\n{r.stdout}{r.stderr}",
          end="", flush=True)
    return r


def collapse(pairs):
    """Consecutive repeats of a status report as one."""
    out = []
    for p in pairs:
        if not out or out[-1] != p:
            out.append(p)
    return out


def finish(stack, before):
    if len(failures) > before:
        stack.failed = True
        for name in ("wmxserviced", "wmxusbnicd", "wmxemud"):
            print(f"---- {name}.log (tail)\n{stack.log(name)[-6000:]}")
    return stack.stop()


# ---- connect -------------------------------------------------------------------------------

def check_c_connection(stack):
    r = run_c_client(stack, "WMX Home", "1")
    if not check(r.returncode == 0, f"C application connects and disconnects (exit {r.returncode})"):
        return
    lines = r.stdout.splitlines()
    at = next((i for i, l in enumerate(lines) if l.startswith("connect ")), len(lines))
    statuses = [tuple(int(v) for v in l.split()[1:3]) for l in lines[:at] if l.startswith("status ")]
    # Before the connect starts, automatic scanning may still report its end (status 4).
    first = next((i for i, s in enumerate(statuses) if s[0] == 6), len(statuses))
    statuses = statuses[first:]
    check(collapse(statuses) == [(6, 0), (6, 1), (6, 3), (6, 5), (7, 0)],
          f"status 6 with progress 0, 1, 3, 5, then status 7: {statuses}")
    check(at < len(lines) and lines[at] == "connect 0", "then the connect result 0")
    check(any(l.startswith("profile 1 ") and l.endswith(" emu@wmx.test:WMX Home") for l in lines),
          "the profile list names the subscription")
    link = next((l.split() for l in lines if l.startswith("link ")), [])
    check(link[1:4] == [str(FREQUENCY), str(RSSI), str(CINR)] and link[5:] == [BSID],
          f"link status: frequency {FREQUENCY}, RSSI {RSSI}, CINR {CINR}, base station {BSID}: "
          f"{link}")
    nsp = next((l for l in lines if l.startswith("nsp ")), "")
    check(nsp.startswith("nsp 000001 WMX Home|"), f"connected NSP 000001 'WMX Home': {nsp}")
    stats = next((l.split() for l in lines if l.startswith("stats ")), [])
    check(len(stats) == 5 and all(v.isdigit() for v in stats[1:]),
          f"the statistics of the connection: {stats}")
    after = lines[lines.index(nsp) + 1:] if nsp in lines else []
    disconnect = [l.split() for l in after if l.startswith("disconnect ")]
    ready = [l.split() for l in after if re.match(r"status 4 \d+ \d+$", l)]
    check(disconnect and disconnect[0][1] == "0", f"the disconnect result 0: {disconnect}")
    # The bound of the promise itself (the emulated air answers at once).
    check(disconnect and int(disconnect[0][2]) <= 1000 and ready and int(ready[0][3]) <= 1000,
          f"the disconnect result and status 4 within a second: {disconnect} {ready}")


def check_tap_carrier(stack, up):
    out = stack.ns_run("ip", "-o", "link", "show", "wmx0").stdout
    return ("LOWER_UP" in out) == up and "wmx0" in out


def check_wmxctl_connection(stack, name):
    hold = holder_path(stack, name)
    r = ctl(stack, "--json", "connect", "--no-ip", "WMX Home")
    events = json_lines(r.stdout)
    check(r.returncode == 0, "wmxctl connect returns 0")
    stages = [e.get("stage") for e in events if e.get("event") == "stage"]
    check(stages == ["ranging", "SBC", "authentication", "registration"],
          f"wmxctl connect prints each stage: {stages}")
    connected = [e for e in events if e.get("event") == "connected"]
    check(connected and connected[0].get("nsp") == "WMX Home" and connected[0].get("nsp_id") == 1
          and connected[0].get("bs_id") == BSID,
          f"wmxctl connect ends with the NSP and the base station: {connected}")
    check(len(events) == len(r.stdout.splitlines()), "one JSON object per line")
    try:
        pid = int(open(hold).read())
    except (OSError, ValueError):
        pid = 0
    check(pid > 0 and not process_gone(pid), f"wmxctl connect left its holder ({hold})")

    # The connection outlives the command (and its process's close of the modem).
    time.sleep(OUTLAST_S)
    r = ctl(stack, "--json", "status")
    status = json_lines(r.stdout)
    check(status and status[0].get("status") == 7 and status[0].get("nsp") == "WMX Home",
          f"{OUTLAST_S} s later a fresh process sees the connection: {status}")
    r = ctl(stack, "--json", "link")
    link = json_lines(r.stdout)
    check(link and link[0].get("frequency") == FREQUENCY and link[0].get("rssi") == RSSI
          and link[0].get("cinr") == CINR and link[0].get("bs_id") == BSID,
          f"wmxctl link shows the scenario's link: {link}")
    check(check_tap_carrier(stack, True), "the TAP's carrier is up while connected")

    r = ctl(stack, "disconnect")
    check(r.returncode == 0 and "device 1: disconnected" in r.stdout, "wmxctl disconnect")
    check(not os.path.exists(hold), "the holder's pid file is gone after the disconnect")
    if pid > 0:
        try:
            eventually(lambda: process_gone(pid), bound=30, what="the holder's end")
        except TimeoutError:
            check(False, "the holder exits after the disconnect")
    try:
        eventually(lambda: check_tap_carrier(stack, False), bound=30, what="carrier down")
    except TimeoutError:
        check(False, "the TAP's carrier is down after the disconnect")
    r = ctl(stack, "status")
    check(r.returncode == 0 and "connected" not in r.stdout, "not connected any more")


def check_holder_ends_with_its_modem(stack, name):
    hold = holder_path(stack, name)
    r = ctl(stack, "radio", "on")
    check(r.returncode == 0 and os.path.exists(hold), "wmxctl radio on leaves a holder")
    try:
        pid = int(open(hold).read())
    except (OSError, ValueError):
        return
    rc, out = stack.emuctl("unplug")
    check(rc == 0, f"wmxemuctl unplug: {out}")
    try:
        eventually(lambda: process_gone(pid) and not os.path.exists(hold), bound=60,
                   what="the holder's end")
    except TimeoutError:
        check(False, "the holder of an unplugged modem ends by itself")


def case_connect():
    before = len(failures)
    with Stack(scenario=SCENARIO) as stack:
        stack.wait_device_count(1)
        name = modem_name(stack)
        check(name != "", "the modem has a name")
        print("== the C application", flush=True)
        check_c_connection(stack)
        print("== wmxctl connect, status later, disconnect", flush=True)
        check_wmxctl_connection(stack, name)
        print("== a holder whose modem goes away", flush=True)
        check_holder_ends_with_its_modem(stack, name)
        statuses = finish(stack, before)
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


# ---- failure -------------------------------------------------------------------------------

def auto_scans(stack):
    return len(re.findall(r"device 1: Scan \w+ -> S_AUTO_SCANNING", stack.log("wmxserviced")))


def case_failure():
    before = len(failures)
    with Stack(scenario=SCENARIO + "\n[faults]\nassociation = 1\n") as stack:
        stack.wait_device_count(1)
        name = modem_name(stack)
        r = run_c_client(stack, "WMX Home")
        lines = r.stdout.splitlines()
        check(r.returncode == 2 and lines[-2:] == ["status 4 0", "connect 1"],
              f"a failed association: status 4, then result 1 (exit {r.returncode})")

        r = ctl(stack, "radio", "on")
        check(r.returncode == 0, "wmxctl radio on")
        scans = auto_scans(stack)
        r = ctl(stack, "connect", "WMX Home")
        check(r.returncode == 1 and re.search(r"^device 1: connect failed at association "
                                              r"\(result 1\)$", r.stdout, re.M) is not None,
              "wmxctl names the stage where the connect failed and exits 1")
        try:
            eventually(lambda: auto_scans(stack) > scans, bound=60, what="automatic scanning")
        except TimeoutError:
            check(False, "automatic scanning resumes after the failed connect")
        r = ctl(stack, "release")
        check(r.returncode == 0 and "released" in r.stdout, "the holder of radio on stays")
        check(not os.path.exists(holder_path(stack, name)), "no holder is left behind")
        statuses = finish(stack, before)
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


CASES = {"connect": case_connect, "failure": case_failure}


def main(argv):
    if os.geteuid() != 0:
        print("SKIP: needs root for network namespaces and TAP interfaces")
        return 0
    for name in argv[1:] or list(CASES):
        print(f"== {name}", flush=True)
        before = len(failures)
        try:
            CASES[name]()
        except Exception as e:  # a broken step fails its case, never the others
            check(False, f"{name}: {type(e).__name__}: {e}")
        print(f"== {name}: {'FAILED' if len(failures) > before else 'passed'}", flush=True)
    print("connect system test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
