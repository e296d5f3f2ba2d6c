#!/usr/bin/env python3
"""The vendor API end to end over the emulated modem (wmxemud, wmxusbnicd and wmxserviced on the
stack fixture, in a temporary WMX_ROOT and namespaces of their own):

  - the C application zapi_client: its tables of argument checks and return codes, the
    routing of device events to the handle opened first, insert/remove reaching every handle
    across an unplug and replug, and the modem's store (the Common API session's reset to the
    default tree next to ZAPI_ResetToDefaultXML, the read-write privilege for writing);
  - handle numbers: two processes opening handles through both APIs get distinct numbers, and
    the shared counter, set to 9999 in the shared record, wraps from 10001 to 1;
  - wmxctl: console, neighbours, power-mode, raw send (a report request answered with the
    decoded neighbour report) and raw watch (a wide scan's messages, decoded, from test mode).

Needs root (namespaces, TAP); skipped otherwise."""

import os
import re
import struct
import subprocess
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
rssi = -55
cinr = 22

[network partner]
nsp_id = 00:00:02
name = WMX Partner
bsid = 00:00:02:00:00:07
rssi = -80
cinr = -3

[subscription home]
home_nsp = 00:00:01
name = WMX Home
text = emu@wmx.test
flags = 0x0001
nsps = 00:00:02 WMX Partner

[timing]
scan = 300
"""


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def handles_of(line):
    m = re.fullmatch(r"sdk (\d+) zapi (\d+) (\d+) (\d+)\s*", line)
    return [int(x) for x in m.groups()] if m else []


def holders(stack, n):
    """Starts n zapi_client processes that hold their handles; returns them and their numbers."""
    procs = [subprocess.Popen([os.path.join(stack.bin, "zapi_client"), "handles"], env=stack.env,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
             for _ in range(n)]
    numbers = [handles_of(p.stdout.readline()) for p in procs]
    return procs, numbers


def release(procs):
    for p in procs:
        p.stdin.close()
        check(p.wait(timeout=60) == 0, "a handle holder ends cleanly")


def main():
    if os.geteuid() != 0:
        print("SKIP: needs root for network namespaces and TAP interfaces")
        return 0
    with Stack(scenario=SCENARIO) as stack:
        stack.wait_device_count(1)

        print("== argument checks and the service's answers", flush=True)
        r = stack.tool("zapi_client", "checks", timeout=120)
        print(r.stdout, end="")
        check(r.returncode == 0, f"zapi_client checks:\n{r.stderr}")

        print("== device events go to the handle opened first", flush=True)
        r = stack.tool("zapi_client", "route", timeout=120)
        print(r.stdout, end="")
        check(r.returncode == 0, f"zapi_client route:\n{r.stderr}")

        print("== handle numbers across processes and APIs, and the counter's wrap", flush=True)
        procs, numbers = holders(stack, 2)
        flat = [n for nums in numbers for n in nums]
        print("handles:", numbers)
        check(len(flat) == 8 and len(set(flat)) == 8 and 0 not in flat,
              f"two processes, both APIs: distinct numbers {numbers}")
        release(procs)
        record = stack.path("run/wmx/sdk-shared")
        with open(record, "r+b") as f:
            f.seek(4)
            f.write(struct.pack("<I", 9999))
        procs, numbers = holders(stack, 1)
        print("after 9999:", numbers)
        check(numbers == [[10000, 10001, 1, 2]], f"the counter wraps after 10001: {numbers}")
        release(procs)

        print("== the modem's store: both resets, and writing needs read-write", flush=True)
        r = stack.tool("zapi_client", "store", timeout=120)
        print(r.stdout, end="")
        check(r.returncode == 0, f"zapi_client store:\n{r.stderr}")

        # A watcher keeps the modem open, so the radio switched on stays on for the commands
        # that follow (the service stops the modem when its last client closes it).
        holder_log = stack.path("holder.txt")
        with open(holder_log, "w") as out:
            holder = subprocess.Popen([os.path.join(stack.bin, "wmxctl"), "watch", "--timeout",
                                       "240"], env=stack.env, stdout=out, stderr=out)
        try:
            eventually(lambda: "watching device" in open(holder_log).read(), bound=30,
                       what="the holding watcher")
            wmxctl_commands(stack)
        finally:
            holder.terminate()
            check(holder.wait(timeout=60) == 0, "the holding watcher ends cleanly")

        print("== insert/remove reaches every handle", flush=True)
        presence(stack)
    print("zapi system test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


def presence(stack):
    """zapi_client presence while the modem is unplugged and plugged in again."""
    client = subprocess.Popen([os.path.join(stack.bin, "zapi_client"), "presence"],
                              env=stack.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    lines = []
    for line in client.stdout:
        lines.append(line)
        if line.strip() == "ready":
            break
    if not check(lines and lines[-1].strip() == "ready", f"zapi_client presence ready: {lines}"):
        client.kill()
        client.wait()
        return
    rc, out = stack.emuctl("unplug")
    check(rc == 0, f"unplug: {out}")
    stack.wait_device_count(0)
    rc, out = stack.emuctl("replug")
    check(rc == 0, f"replug: {out}")
    stack.wait_device_count(1)
    out, err = client.communicate(timeout=180)
    print("".join(lines) + out, end="")
    check(client.returncode == 0, f"zapi_client presence:\n{err}")


def wmxctl_commands(stack):
    r = stack.tool("wmxctl", "radio", "on")
    check(r.returncode == 0, f"wmxctl radio on: {r.stdout}{r.stderr}")
    print("== wmxctl console and neighbours", flush=True)
    r = stack.tool("wmxctl", "console", "ver")
    print(r.stdout, end="")
    check(r.returncode == 0 and "firmware 1.9.2.0" in r.stdout and "bootloader" in r.stdout
          and r.stdout.rstrip().endswith("wmx>") and not r.stdout.startswith("ver"),
          f"console answers with the output and the prompt, no echo:\n{r.stdout}{r.stderr}")
    r = stack.tool("wmxctl", "console", "frobnicate")
    check(r.returncode == 0 and "unknown command: frobnicate" in r.stdout,
          f"console: unknown command:\n{r.stdout}{r.stderr}")
    r = stack.tool("wmxctl", "neighbours")
    print(r.stdout, end="")
    check(r.returncode == 0 and "00:00:01:00:00:01" in r.stdout and "00:00:02:00:00:07" in r.stdout
          and "-55 dBm" in r.stdout and "-3 dB" in r.stdout,
          f"neighbours from the scenario's networks:\n{r.stdout}{r.stderr}")

    print("== wmxctl raw send", flush=True)
    r = stack.tool("wmxctl", "raw", "send", "0320", "0002", "005C")
    print(r.stdout, end="")
    check(r.returncode == 0 and "report request for neighbour information (0x5C)" in r.stdout
          and "message 0x8325" in r.stdout and "2 base station(s)" in r.stdout
          and "BSID 00:00:02:00:00:07" in r.stdout,
          f"raw send of a report request returns the decoded report:\n{r.stdout}{r.stderr}")
    r = stack.tool("wmxctl", "raw", "send", "0316 0004 0001 0101")
    print(r.stdout, end="")
    check(r.returncode == 0 and "CMD_EVT_UPLOAD_IMAGE_CMD_STATUS (0x8317)" in r.stdout
          and "command 1, image type 257" in r.stdout,
          f"raw send of a stored-size request:\n{r.stdout}{r.stderr}")
    r = stack.tool("wmxctl", "raw", "send", "0205 0000")
    check(r.returncode != 0 and "result 2" in r.stderr, f"raw send of a data packet: {r.stderr}")

    print("== wmxctl power-mode", flush=True)
    r = stack.tool("wmxctl", "power-mode", "sleep")
    print(r.stdout, end="")
    check(r.returncode == 0 and "power mode power saving" in r.stdout,
          f"power-mode sleep:\n{r.stdout}{r.stderr}")
    r = stack.tool("wmxctl", "power-mode", "normal")
    print(r.stdout, end="")
    check(r.returncode == 0 and "power mode normal" in r.stdout,
          f"power-mode normal:\n{r.stdout}{r.stderr}")

    print("== wmxctl raw watch while a wide scan runs", flush=True)
    watch_log = stack.path("raw-watch.txt")
    with open(watch_log, "w") as out:
        watcher = subprocess.Popen([os.path.join(stack.bin, "wmxctl"), "raw", "watch",
                                    "--timeout", "90"], env=stack.env, stdout=out, stderr=out)
    try:
        def watched(text, bound=30):
            try:
                eventually(lambda: text in open(watch_log).read(), bound=bound, what=text)
                return True
            except TimeoutError:
                return False
        check(watched("in test mode"), "raw watch starts")
        r = stack.tool("wmxctl", "scan", "wide", timeout=90)
        check(r.returncode == 0, f"wmxctl scan wide:\n{r.stdout}{r.stderr}")
        for text in ["trace of:", "CMD_EVT_SCAN (0x010D)", "CMD_EVT_SCAN_RESULT (0x810F)",
                     'INFORM_SUBSCRIPTION_NSP_NAME (0xD3): "WMX Home"',
                     "CMD_EVT_SCAN_COMPLETE (0x810E)"]:
            check(watched(text), f"raw watch shows {text}")
    finally:
        watcher.terminate()
        check(watcher.wait(timeout=60) == 0, "raw watch ends cleanly on SIGTERM")
    print(open(watch_log).read()[:3000])


if __name__ == "__main__":
    sys.exit(main())
