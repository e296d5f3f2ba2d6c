#!/usr/bin/env python3
"""connect_latency.py [--bin DIR] [--cycles N] [--trace]

The host's share of a connect and a disconnect: wmxemud (every air delay of its scenario at 0),
wmxusbnicd and wmxserviced run by the stack fixture of the system tests, driven by a raw IPC
client. Each cycle measures, on the client's clock,

  connect     the connect request (0x0600) sent -> the connect result 0x8603 (0) received
  disconnect  the disconnect request (0x0601) sent -> device status 4 (0x8508) received

and the run prints p50, p99 and the maximum of each over N cycles (default 200, bounded to
2000). The driver host's worker takes one modem event every 100 ms, so the entry's statuses
(about 15) set a floor of about 1.5 s here; wmx_connect_bench measures the service without it. The service's trace is off unless --trace. Needs root (namespaces, TAP). Run it on the
release build (the default BIN is build/release/bin) on an otherwise idle machine; it is not
part of the test run.
"""

import argparse
import os
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../tests/stack"))
sys.path.insert(0, os.path.join(HERE, "../service/ipc"))

from stack import Stack, eventually  # noqa: E402
from stack_system_test import Peer, wait_transition  # noqa: E402
from ipc_system_test import Client  # noqa: E402

SCENARIO = """
[network home]
nsp_id = 00:00:01
name = WMX Home
bsid = 00:00:01:00:00:01

[subscription home]
home_nsp = 00:00:01
name = WMX Home
text = emu@wmx.test
flags = 0x0021

[timing]
radio = 0
scan = 0
connect_start = 0
association = 0
ranging = 0
sbc = 0
authentication = 0
registration = 0
dsx = 0
connect_complete = 0
handover = 0
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def report(name, values):
    ms = [v * 1000 for v in values]
    print(f"{name:10s} n={len(ms)}  p50 {percentile(ms, 50):7.2f} ms  p99 {percentile(ms, 99):7.2f}"
          f" ms  max {max(ms):7.2f} ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(HERE, "../build/release/bin"))
    parser.add_argument("--cycles", type=int, default=200)
    parser.add_argument("--trace", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("connect_latency: needs root (network namespaces, TAP)", file=sys.stderr)
        return 2
    cycles = max(1, min(args.cycles, 2000))
    env = {} if args.trace else {"WMX_TRACE": "0"}
    connects, disconnects = [], []
    with Stack(scenario=SCENARIO, bin_dir=os.path.abspath(args.bin), env=env,
               keep_on_failure=False) as stack:
        stack.wait_device_count(1)
        peer = Peer(stack.port)
        rid = iter(range(1, 1_000_000))

        def request(msg_id, params=b""):
            r = next(rid) % 250 + 1
            peer.send(Client.request(msg_id, r, 1, params))
            return r

        assert peer.answer(request(0x0500)) == 0, "open"
        eventually(lambda: peer.answer(request(0x0502)) == 0, what="radio on")
        assert peer.indication(0x8508, 1, 4), "ready"

        def listed():
            r = request(0x0506, b"\x04")
            msg = peer.next_message(lambda i, b: i in (0x8507, 0x850D) and b[0] == r)
            return msg is not None and msg[0] == 0x8507 and len(msg[1]) > 3 + 3 + 135 - 1

        eventually(listed, what="the network list")
        params = struct.pack(">I", 1) + b"WMX Home".ljust(129, b"\0") + bytes(127)
        for n in range(cycles + 5):
            peer.pending.clear()
            start = time.perf_counter()
            r = request(0x0600, params)
            msg = peer.next_message(lambda i, b: i == 0x8603)
            took = time.perf_counter() - start
            assert msg is not None and msg[1][2] == 0, f"connect result {msg}"
            assert peer.answer(r) == 0, "connect request answered"
            if n >= 5:
                connects.append(took)
            peer.pending.clear()
            start = time.perf_counter()
            request(0x0601)
            msg = peer.next_message(lambda i, b: i == 0x8508 and b[2] == 4)
            took = time.perf_counter() - start
            assert msg is not None, "status 4 after the disconnect"
            if n >= 5:
                disconnects.append(took)
        peer.close()
    print(f"connect latency over {cycles} cycles (bin {os.path.abspath(args.bin)}, trace "
          f"{'on' if args.trace else 'off'}):")
    report("connect", connects)
    report("disconnect", disconnects)
    return 0


if __name__ == "__main__":
    sys.exit(main())
