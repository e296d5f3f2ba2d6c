#!/usr/bin/env python3
"""IP acquisition end to end: the emulated network serves DHCP with a real dnsmasq in its own
namespace; the service runs udhcpc on wmx0 inside the adapter's namespace once wmxctl has
connected. Checks the address across the emulated air, a ping of the network side, the modem's
DHCP-renew indication (release, then a new lease in dnsmasq's log) and the clean-up at
disconnect. Needs root; every address is from 198.18.0.0/15 in the stack's own namespaces.
"""

import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("WMX_SOURCE", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE, "tests/stack"))

from stack import Stack, eventually  # noqa: E402

failures = []

SCENARIO = """
[network home]
nsp_id = 00:00:01
name = WMX Home
bsid = 00:00:01:00:00:01

[subscription home]
home_nsp = 00:00:01
name = WMX Home
text = emu@wmx.test
flags = 0x0001

[timing]
scan = 100
"""

DATA = "dhcp_range = 198.18.9.50,198.18.9.99,600\ndns = 198.18.9.1\ndomain = wmx.test\n"
ADDRESS = re.compile(r"inet (198\.18\.9\.(\d+))/24")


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


def address(stack):
    m = ADDRESS.search(stack.ns_run("ip", "-4", "addr", "show", "dev", "wmx0").stdout)
    return m.group(1) if m and 50 <= int(m.group(2)) <= 99 else ""


def see_network(stack):
    stack.wait_device_count(1)
    check(ctl(stack, "radio", "on").returncode == 0, "wmxctl radio on")
    try:
        eventually(lambda: "WMX Home" in ctl(stack, "networks").stdout, bound=60,
                   what="the network in the list")
    except TimeoutError:
        check(False, "the network is seen")


def ip_json(stack):
    r = ctl(stack, "--json", "ip")
    try:
        return json.loads(r.stdout) if r.returncode == 0 else {}
    except ValueError:
        return {}


def case_acquire():
    with Stack(scenario=SCENARIO, data=DATA) as stack:
        see_network(stack)
        r = ctl(stack, "connect", "WMX Home")
        check(r.returncode == 0, "wmxctl connect")
        m = re.search(r"^device 1: address (198\.18\.9\.\d+)/255\.255\.255\.0, gateway "
                      r"198\.18\.9\.1, DNS 198\.18\.9\.1$", r.stdout, re.M)
        check(m is not None, "wmxctl connect waits for the address and prints it")
        try:
            got = eventually(lambda: address(stack), bound=60, what="an address on wmx0")
        except TimeoutError:
            got = ""
        check(got != "", "udhcpc on wmx0 got an address from dnsmasq across the emulated modem")
        lease = os.path.join(stack.root, "run/wmx/lease.wmx0")
        text = open(lease).read() if os.path.exists(lease) else ""
        check(f"ADDRESS={got}" in text and "198.18.9.1" in text and "wmx.test" in text,
              f"the lease file has address, router, DNS and domain: {text!r}")
        try:
            stack.wait_log("wmxserviced", r"IP obtain succeed", bound=60)
        except TimeoutError:
            check(False, "the IP check reports a usable address")
        info = ip_json(stack)
        check(info.get("address") == got and info.get("mask") == "255.255.255.0"
              and info.get("gateway") == "198.18.9.1" and info.get("dns") == ["198.18.9.1"]
              and info.get("domain") == "wmx.test" and info.get("lease") == 600
              and 0 < info.get("lease_remaining", 0) <= 600,
              f"wmxctl ip shows the lease's address, gateway, DNS and domain: {info}")
        r = ctl(stack, "ip")
        check(re.search(rf"^address  {re.escape(got)}$", r.stdout, re.M) is not None
              and re.search(r"^domain   wmx\.test$", r.stdout, re.M) is not None,
              "wmxctl ip prints them for people too")
        ping = stack.ns_run("ping", "-c", "1", "-W", "5", "198.18.9.1")
        check(ping.returncode == 0, f"ping of the network side across the air: {ping.stdout}")

        releases = stack.log("dnsmasq").count("DHCPRELEASE")
        requests = stack.log("dnsmasq").count("DHCPREQUEST")
        rc, out = stack.emuctl("dhcp-renew")
        check(rc == 0, f"wmxemuctl dhcp-renew: {out}")
        try:
            stack.wait_log("dnsmasq", r"DHCPRELEASE", count=releases + 1, bound=60)
            stack.wait_log("dnsmasq", r"DHCPREQUEST", count=requests + 1, bound=60)
            log = stack.log("dnsmasq")
            check(log.rfind("DHCPRELEASE") < log.rfind("DHCPREQUEST"),
                  "the renew indication releases, then takes a new lease")
            eventually(lambda: address(stack), bound=60, what="the address back")
        except TimeoutError:
            check(False, "release then renew in dnsmasq's log and the address back")

        r = ctl(stack, "disconnect")
        check(r.returncode == 0, "wmxctl disconnect")
        try:
            eventually(lambda: not address(stack) and not os.path.exists(lease), bound=60,
                       what="address and lease gone")
        except TimeoutError:
            check(False, "disconnect removes the address and the lease")
        info = ip_json(stack)
        check(info.get("address") == "0.0.0.0" and info.get("dns") == [],
              f"wmxctl ip shows no address after the disconnect: {info}")
        statuses = stack.stop()
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


def case_silent():
    """No DHCP server answers: the check ends with a clear failure, never "succeed"."""
    with Stack(scenario=SCENARIO) as stack:
        see_network(stack)
        r = ctl(stack, "connect", "--timeout", "40", "WMX Home")
        check(r.returncode == 1 and re.search(r"^device 1: connected, but no IP address within "
                                              r"40 s", r.stdout, re.M) is not None,
              "wmxctl connect says that no address came and exits 1")
        try:
            stack.wait_log("wmxserviced", r"IP obtain failed", bound=60)
        except TimeoutError:
            check(False, "the IP check ends with a failure")
        check("IP obtain succeed" not in stack.log("wmxserviced"), "no \"succeed\" is traced")
        info = ip_json(stack)
        check(info.get("address") == "0.0.0.0", f"the IP item shows no address: {info}")
        check(ctl(stack, "disconnect").returncode == 0, "wmxctl disconnect")
        statuses = stack.stop()
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


CASES = {"acquire": case_acquire, "silent": case_silent}


def main():
    if os.geteuid() != 0:
        print("skipped: needs root")
        return 77
    for name in sys.argv[1:] or CASES:
        CASES[name]()
    print("PASS" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
