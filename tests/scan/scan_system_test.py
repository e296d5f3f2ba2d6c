#!/usr/bin/env python3
"""Network search end to end over the emulated modem, on the stack fixture (wmxemud, wmxusbnicd
and wmxserviced in a temporary WMX_ROOT and namespaces of their own): wmxctl shows the emulated
networks with their signal levels from an automatic scan, from a wide scan and from the wide
scan after a cancel, in human and JSON output, and GetNetworkList from a plain C application
returns the same. Needs root (namespaces, TAP); skipped otherwise."""

import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("WMX_SOURCE", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE, "tests/stack"))

from stack import Stack  # noqa: E402

failures = []

# Four networks: a home network, a partner the subscription lists, one without a name and one
# that calls itself "Unknown". The modem takes a second per scan, so a cancel comes first.
SCENARIO = """
[network home]
nsp_id = 00:00:01
name = WMX Home
bsid = 00:00:01:00:00:01
rssi = -55
cinr = 22

[network partner]
nsp_id = 00:00:02
name = WMX Partner
bsid = 00:00:02:00:00:01
rssi = -80
cinr = -3

[network other]
nsp_id = 00:00:03
name =
bsid = 00:00:03:00:00:01
rssi = -95
cinr = 1

[network unknown]
nsp_id = 00:00:04
name = Unknown
bsid = 00:00:04:00:00:01
rssi = -100
cinr = -8

[subscription home]
home_nsp = 00:00:01
name = WMX Home
text = emu@wmx.test
flags = 0x0001
nsps = 00:00:02 WMX Partner

[timing]
scan = 1000
"""

# "nspid rssi cinr type name" with the API's signal values (RSSI + 123, CINR + 10): the home
# network, the partner under the name the subscription lists it by (the service names listed
# NSPs by their ids), and the two named by their ids.
EXPECTED = [
    "000001 68 32 0 WMX Home",
    "000002 43 7 2 000002",
    "000003 28 11 3 000003",
    "000004 23 2 3 000004",
]


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def json_lines(stdout):
    """The networks of wmxctl's JSON answer as sorted "nspid rssi cinr type name" lines."""
    doc = json.loads(stdout.strip().splitlines()[-1])
    lines = []
    for n in sorted(doc["networks"], key=lambda n: n["nsp_id"]):
        if n["rssi_dbm"] != n["rssi"] - 123 or n["cinr_db"] != n["cinr"] - 10:
            return [f"inconsistent levels: {n}"]
        lines.append("%06x %d %d %d %s" % (n["nsp_id"], n["rssi"], n["cinr"], n["type"],
                                           n["name"]))
    return lines


def ctl(stack, *args):
    r = stack.tool("wmxctl", "--rw", *args, timeout=90)
    print(f"$ wmxctl --rw {' '.join(args)}\n{r.stdout}{r.stderr}", end="", flush=True)
    return r


def check_json(stack, *args):
    r = ctl(stack, "--json", *args)
    if not check(r.returncode == 0, f"wmxctl {' '.join(args)}: exit {r.returncode}"):
        return
    try:
        got = json_lines(r.stdout)
    except (ValueError, KeyError, IndexError) as error:
        check(False, f"wmxctl {' '.join(args)}: unreadable JSON ({error})")
        return
    check(got == EXPECTED, f"wmxctl {' '.join(args)}: networks {got}, expected {EXPECTED}")


def check_human(stack, args, patterns):
    r = ctl(stack, *args)
    if not check(r.returncode == 0, f"wmxctl {' '.join(args)}: exit {r.returncode}"):
        return
    for pattern in patterns:
        check(re.search(pattern, r.stdout, re.M) is not None,
              f"wmxctl {' '.join(args)}: no line matching {pattern!r}")


HOME = r"^000001 +68 \(-55 dBm\) +32 \(22 dB\) +home +WMX Home$"
PARTNER = r"^000002 +43 \(-80 dBm\) +7 \(-3 dB\) +roaming partner +000002$"
UNNAMED = r"^000003 +28 \(-95 dBm\) +11 \(1 dB\) +unknown +000003$"
UNKNOWN = r"^000004 +23 \(-100 dBm\) +2 \(-8 dB\) +unknown +000004$"


def main():
    if os.geteuid() != 0:
        print("skipped: needs root for network namespaces and TAP interfaces")
        return 0
    with Stack(scenario=SCENARIO) as stack:
        stack.wait_device_count(1)

        print("== automatic scan", flush=True)
        check_json(stack, "scan", "auto")
        check_human(stack, ["scan", "auto"], [HOME, PARTNER, UNNAMED, UNKNOWN])

        print("== wide scan", flush=True)
        check_json(stack, "scan", "wide")
        check_human(stack, ["scan", "wide"], [HOME, PARTNER, UNNAMED, UNKNOWN])

        print("== wide scan cancelled, then the next one", flush=True)
        check_json(stack, "scan", "cancel")
        check_human(stack, ["scan", "cancel"], [r"^device \d+: wide scan cancelled$", HOME,
                                                PARTNER, UNNAMED, UNKNOWN])
        check("AS_WideScanCancel" in stack.log("wmxserviced"), "the service saw the cancel")

        print("== manual mode", flush=True)
        r = ctl(stack, "--json", "scan", "manual")
        check(r.returncode == 0 and '"scan_mode":"manual"' in r.stdout, "wmxctl scan manual")

        print("== GetNetworkList from C", flush=True)
        r = stack.tool("scan_capi_client", timeout=90)
        print(r.stdout + r.stderr, end="")
        got = sorted(r.stdout.splitlines())
        check(r.returncode == 0 and got == EXPECTED, f"C GetNetworkList: {got}")

        if failures:
            stack.failed = True
            for name in ("wmxserviced", "wmxusbnicd", "wmxemud"):
                print(f"---- {name}.log (tail)\n{stack.log(name)[-6000:]}")
        statuses = stack.stop()
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")
    print("scan system test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
