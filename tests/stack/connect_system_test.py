#!/usr/bin/env python3
"""Connect and disconnect end to end: wmxemud, wmxusbnicd and wmxserviced run by the stack
fixture, driven by the raw-socket IPC client (written from the wire layout alone).

    connect_system_test.py [CASE...]   cases: connect, requests, failures, unplug (default: all)

connect   a connect with its progress, the connection's items (link status, connected NSP, RF
          information, subscriptions, roaming, activated profile, configuration), the TAP's
          carrier, handovers and a disconnect
requests  the connect requests as they reach the emulated modem (items 0xD2, 0xD4, 0xD6) and
          the requests the service refuses
failures  a failing association, DSx start withheld, a failed or withheld connect complete, an
          unsolicited disconnect
unplug    the modem leaves while connecting and while connected
"""

import os
import re
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("WMX_SOURCE", os.path.join(HERE, "../.."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "service/ipc"))

from stack import Stack, eventually  # noqa: E402
from stack_system_test import Peer, wait_transition  # noqa: E402
from ipc_system_test import Client  # noqa: E402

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
bsid = 00:00:02:00:00:01
rssi = -70
cinr = 12

[subscription home]
home_nsp = 00:00:01
name = WMX Home
text = emu@wmx.test
flags = 0x0021
nsps = 00:00:02 WMX Partner

[timing]
scan = 1500
"""

# Values of the 0x8508 device status.
STATUS_READY, STATUS_SCANNING, STATUS_CONNECTING, STATUS_CONNECTED = 4, 5, 6, 7
# Get-information items.
NETWORKS, SUBSCRIPTIONS, LINK, CONNECTED_NSP, RF, ROAMING = 4, 6, 7, 10, 29, 31


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


def connect_params(subscription, name):
    return struct.pack(">I", subscription) + name.encode().ljust(129, b"\0") + bytes(127)


class Device:
    """One opened device of the stack, seen through one raw client."""

    def __init__(self, stack, handle=1):
        self.stack = stack
        self.handle = handle
        self.peer = Peer(stack.port)
        self.rid = 0

    def next_rid(self):
        self.rid = self.rid % 250 + 1
        return self.rid

    def request(self, msg_id, params=b""):
        return self.peer.request_code(msg_id, self.next_rid(), self.handle, params)

    def info(self, *types):
        """{type: data} of one get-information request, or the failure code."""
        rid = self.next_rid()
        self.peer.send(Client.request(0x0506, rid, self.handle, bytes(types)))
        msg = self.peer.next_message(lambda i, b: i in (0x8507, 0x850D) and b[0] == rid)
        if msg is None:
            return None
        if msg[0] == 0x850D:
            return struct.unpack(">BHH", msg[1])[2]
        items, data = {}, msg[1][3:]
        while len(data) >= 3:
            size = struct.unpack(">H", data[1:3])[0]
            items[data[0]] = data[3:3 + size]
            data = data[3 + size:]
        return items

    def open_and_radio_on(self):
        check(self.request(0x0500) == 0, f"device {self.handle} opens")
        check(wait_transition(self.stack, "M_OPEN_OFF", self.handle), "open: Main -> M_OPEN_OFF")
        check(self.request(0x0502) == 0, "radio on")
        check(self.peer.indication(0x8508, self.handle, STATUS_READY), "radio on: status 4")
        # The networks of the automatic scans.
        try:
            eventually(lambda: isinstance(self.info(NETWORKS), dict)
                       and len(self.info(NETWORKS)[NETWORKS]) >= 135, what="the network list")
        except TimeoutError:
            check(False, "the network list after radio on")

    def statuses_until(self, msg_id, bound=60):
        """Every 0x8508 (status, progress) up to message msg_id, and its first data byte."""
        seen = []
        end = time.monotonic() + bound
        while time.monotonic() < end:
            msg = self.peer.next_message(lambda i, b: i in (0x8508, msg_id), bound=bound)
            if msg is None:
                break
            if msg[0] == 0x8508:
                seen.append((msg[1][2], msg[1][3]))
            else:
                return seen, msg[1][2]
        return seen, None

    def clear(self):
        self.peer.pending.clear()

    def connect(self, subscription, name, want_result=0):
        """A connect request that the service takes; (statuses until the result, the result)."""
        self.clear()
        code = self.request(0x0600, connect_params(subscription, name))
        if not check(code == 0, f"connect {subscription}/{name}: request answered {code}"):
            return [], None
        seen, result = self.statuses_until(0x8603)
        check(result == want_result, f"connect {subscription}/{name}: result {result}")
        return seen, result

    def disconnect(self):
        self.clear()
        start = time.monotonic()
        check(self.request(0x0601) == 0, "disconnect request")
        seen, result = self.statuses_until(0x8604)
        return seen, result, time.monotonic() - start

    def carrier(self):
        link = self.stack.ns_run("ip", "-o", "link", "show", f"wmx{self.handle - 1}").stdout
        return "LOWER_UP" in link and "NO-CARRIER" not in link

    def close(self):
        self.peer.close()


def link_bs(device, item=7, at=7):
    """The base station of the link status (or, with item 29, of the RF information)."""
    items = device.info(item)
    return items[item][at:at + 6] if isinstance(items, dict) and item in items else None


def relayed_disconnect(device):
    """The disconnection indication relayed to the client (0x8510 carrying 0x8115)."""
    msg = device.peer.next_message(lambda i, b: i == 0x8510 and b[2:4] == b"\x81\x15")
    return msg[1][6:9] if msg else None


def finish(stack, before):
    if len(failures) > before:
        stack.failed = True
        for name in ("wmxserviced", "wmxusbnicd", "wmxemud"):
            print(f"---- {name}.log (tail)\n{stack.log(name)[-6000:]}")
    statuses = stack.stop()
    check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


FULL_ENTRY = [(STATUS_CONNECTING, 0), (STATUS_CONNECTING, 1), (STATUS_CONNECTING, 3),
              (STATUS_CONNECTING, 5), (STATUS_CONNECTED, 0)]


def entry_statuses(seen):
    return [s for s in seen if s[0] in (STATUS_CONNECTING, STATUS_CONNECTED)]


# ---- connect --------------------------------------------------------------------------------

def case_connect():
    before = len(failures)
    with Stack(scenario=SCENARIO) as stack:
        stack.wait_device_count(1)
        d = Device(stack)
        d.open_and_radio_on()
        check(d.info(LINK) == 8, "no link status before a connection")

        # Subscriptions, roaming partners, the activated flag, configuration values.
        items = d.info(SUBSCRIPTIONS, ROAMING)
        check(isinstance(items, dict) and items.get(SUBSCRIPTIONS, b"")[:4] == b"\x01\x00\x00\x01"
              and items[SUBSCRIPTIONS][4:].rstrip(b"\0") == b"emu@wmx.test:WMX Home"
              and len(items[SUBSCRIPTIONS]) == 133, f"subscriptions: {items}")
        check(isinstance(items, dict) and items.get(ROAMING) == b"\x00\x00\x02" + b"000002".ljust(
            128, b"\0"), f"roaming partners: {items}")
        check(d.request(0x0505, b"\x15\x00\x04\x00\x00\x00\x01") == 0, "select profile 1")
        check(d.request(0x0505, b"\x15\x00\x04\x00\x00\x00\x02") == 8, "profile 2 does not exist")
        rid = d.next_rid()
        d.peer.send(Client.request(0x0524, rid, 1, b"\x00\x00\x00\x01"))
        msg = d.peer.next_message(lambda i, b: i in (0x8525, 0x850D) and b[0] == rid)
        check(msg is not None and msg[0] == 0x8525 and msg[1][3:] == b"\x01",
              f"subscription 1 is activated: {msg}")
        check(d.request(0x0524, b"\x00\x00\x00\x02") == 16, "no subscription 2 to ask about")
        check(d.request(0x052F, b"\x01\x04\x01\x00\x00\x00") == 0, "set AutoConnect")
        rid = d.next_rid()
        d.peer.send(Client.request(0x052D, rid, 1, b"\x01"))
        msg = d.peer.next_message(lambda i, b: i == 0x852E and b[0] == rid)
        check(msg is not None and msg[1][3:] == b"\x01\x04\x01\x00\x00\x00",
              f"AutoConnect reads back: {msg}")
        check(d.peer.answer(rid) == 0, "configuration answer closed by 0x850D 0")

        # The connect: progress 0, 1, 3, 5, then connected and result 0.
        check(not d.carrier(), "no carrier before the connection")
        seen, result = d.connect(1, "WMX Home")
        check(entry_statuses(seen) == FULL_ENTRY, f"progress of the entry: {seen}")
        check(wait_transition(stack, "M_CONNECTED"), "Main -> M_CONNECTED")
        try:
            eventually(d.carrier, bound=30, what="carrier")
        except TimeoutError:
            check(False, "the TAP's carrier comes up with the connection")

        # Link status: the scenario's frequency and signal (antennas combined), the base station.
        items = d.info(LINK, CONNECTED_NSP, RF)
        check(isinstance(items, dict), f"connected items: {items}")
        if isinstance(items, dict):
            link = items.get(LINK, b"")
            check(len(link) == 13 and struct.unpack("<I", link[:4])[0] == 2593000
                  and link[4] == 70 and link[5] == 34 and link[7:13] == bytes.fromhex(
                      "000001000001"), f"link status: {link.hex()}")
            nsp = items.get(CONNECTED_NSP, b"")
            check(len(nsp) == 265 and nsp[:7] == bytes([0, 0, 1, 1, 68, 32, 0])
                  and nsp[7:136].rstrip(b"\0") == b"WMX Home", f"connected NSP: {nsp[:20].hex()}")
            rf = items.get(RF, b"")
            check(len(rf) == 45 and rf[8:14] == bytes.fromhex("000001000001"),
                  f"RF information: {rf.hex()}")

        # Handovers: a successful one moves the base station, a failed one does not.
        rc, out = stack.emuctl("handover", "00:00:01:00:00:09")
        check(rc == 0, f"handover: {out}")
        moved = bytes.fromhex("000001000009")
        try:
            eventually(lambda: link_bs(d) == moved, bound=30, what="handover")
        except TimeoutError:
            check(False, "link status shows the base station after the handover")
        check(link_bs(d, RF, 8) == moved, "RF information shows it too")
        stack.emuctl("entry-fault", "handover", "5")
        rc, out = stack.emuctl("handover", "00:00:01:00:00:0a")
        stack.wait_log("wmxserviced", r"Handover complete status fail \[5\]")
        check(link_bs(d) == moved, "a failed handover keeps the base station")

        # Disconnect: the relayed indication, status 4 and the disconnect result, promptly.
        seen, result, took = d.disconnect()
        print(f"disconnect request to result: {took * 1000:.0f} ms", flush=True)
        check(result == 0, f"disconnect result {result}")
        check((STATUS_READY, 0) in seen, f"status 4 after the disconnect: {seen}")
        check(took < 5, f"no wait on a listener that never ran: {took:.2f} s")
        check(relayed_disconnect(d) == bytes([1, 0, 11]), "the disconnect indication (by MS)")
        try:
            eventually(lambda: not d.carrier(), bound=30, what="carrier off")
        except TimeoutError:
            check(False, "the TAP's carrier goes with the connection")
        check(d.peer.indication(0x8508, 1, STATUS_SCANNING), "automatic scanning resumes")
        d.close()
        finish(stack, before)


# ---- requests -------------------------------------------------------------------------------

def case_requests():
    before = len(failures)
    with Stack(scenario=SCENARIO) as stack:
        stack.wait_device_count(1)
        d = Device(stack)
        d.open_and_radio_on()
        text = b"emu@wmx.test\0"
        with_subscription = lambda home: (b"\xd2\x03" + home + b"\xd4" + bytes([len(text)]) + text
                                          + b"\xd6\x03\x00\x00\x01")
        # (name, subscription number, NSP name, answer, the items that reach the modem or None).
        rows = [
            # The partner a subscription lists is named by its ID in the network list.
            ("subscription 0: three zero bytes, no 0xD4", 0, "000002", 0,
             bytes.fromhex("d203000000d603000002")),
            ("subscription 1", 1, "WMX Home", 0, with_subscription(b"\x00\x00\x01")),
            ("an NSP the last scan did not see", 1, "Nowhere", 5, None),
            ("an empty name without a subscription", 0, "", 5, None),
            ("a subscription number past the table", 2, "WMX Home", 5, None),
        ]
        for name, number, nsp, answer, items in rows:
            d.clear()
            sent_before = stack.emuctl("connect-request")[1].strip()
            code = d.request(0x0600, connect_params(number, nsp))
            check(code == answer, f"{name}: answer {code}, want {answer}")
            if answer != 0:
                check(stack.emuctl("connect-request")[1].strip() == sent_before,
                      f"{name}: nothing reaches the modem")
                continue
            _, result = d.statuses_until(0x8603)
            check(result == 0, f"{name}: connected")
            got = stack.emuctl("connect-request")[1].strip()
            check(got == items.hex(), f"{name}: items {got}, want {items.hex()}")
            d.disconnect()
            check(wait_transition(stack, "M_OPEN_ON", count=2), f"{name}: back to M_OPEN_ON")

        # During a wide scan the home NSP ID gives way to FF FF FD.
        check(d.request(0x0505, b"\x20\x00\x01\x01") == 0, "scan mode manual")
        stack.wait_log("wmxserviced", r"Scan \w+ -> S_MANUAL")
        check(d.request(0x0602, b"\x02") == 0, "wide scan")
        stack.wait_log("wmxserviced", r"Scan S_MANUAL -> S_WIDE_SCANNING")
        d.clear()
        check(d.request(0x0600, connect_params(1, "WMX Home")) == 0, "connect during a wide scan")
        _, result = d.statuses_until(0x8603)
        check(result == 0, "connected from a wide scan")
        got = stack.emuctl("connect-request")[1].strip()
        check(got == with_subscription(b"\xff\xff\xfd").hex(), f"wide scan marker: {got}")
        d.close()
        finish(stack, before)


# ---- failures -------------------------------------------------------------------------------

def case_failures():
    before = len(failures)
    with Stack(scenario=SCENARIO) as stack:
        stack.wait_device_count(1)
        d = Device(stack)
        d.open_and_radio_on()

        # (name, entry fault, result, the statuses of the attempt, least seconds to the result)
        rows = [
            ("a failing association", ("association", "5"), [], 0),
            ("DSx start withheld", ("dsx-start", "withhold"), FULL_ENTRY[:4], 4.5),
            ("a failed connect complete", ("connect-complete", "7"), FULL_ENTRY[:4], 0),
            ("connect complete withheld", ("connect-complete", "withhold"), FULL_ENTRY[:4], 4.5),
        ]
        undo = {"association": "0", "dsx-start": "send", "connect-complete": "0"}
        for name, (key, value), statuses, least in rows:
            rc, out = stack.emuctl("entry-fault", key, value)
            check(rc == 0, f"{name}: entry-fault {out}")
            start = time.monotonic()
            seen, _ = d.connect(1, "WMX Home", want_result=1)
            took = time.monotonic() - start
            print(f"{name}: result 1 after {took:.2f} s", flush=True)
            check(entry_statuses(seen) == statuses, f"{name}: statuses {seen}")
            check(took >= least, f"{name}: ended after {took:.2f} s, not before {least} s")
            check(d.peer.indication(0x8508, 1, STATUS_READY), f"{name}: status 4")
            check(d.peer.indication(0x8508, 1, STATUS_SCANNING),
                  f"{name}: automatic scanning resumes")
            stack.emuctl("entry-fault", key, undo[key])

        # The network drops the connection.
        seen, result = d.connect(1, "WMX Home")
        check(result == 0, "connected")
        d.clear()
        rc, out = stack.emuctl("disconnect", "0", "8")
        check(rc == 0, f"wmxemuctl disconnect: {out}")
        check(relayed_disconnect(d) == bytes([0, 0, 8]), "the network's disconnect indication")
        seen, result = d.statuses_until(0x8604)
        check(result == 0 and (STATUS_READY, 0) in seen, f"status 4 and 0x8604: {seen} {result}")
        d.close()
        finish(stack, before)


# ---- unplug ---------------------------------------------------------------------------------

def case_unplug():
    before = len(failures)
    with Stack(modems=2, scenario=SCENARIO) as stack:
        stack.wait_device_count(2)
        first, second = Device(stack, 1), Device(stack, 2)
        first.open_and_radio_on()
        second.open_and_radio_on()
        seen, result = first.connect(1, "WMX Home")
        check(result == 0, "modem 1 connected")

        # Modem 2 stays in its entry: its DSx-start watchdog runs when it leaves.
        stack.emuctl("entry-fault", "dsx-start", "withhold", modem=2)
        second.clear()
        check(second.request(0x0600, connect_params(1, "WMX Home")) == 0, "modem 2 connects")
        check(second.peer.indication(0x8508, 2, STATUS_CONNECTING) and entry_reaches(second, 5),
              "modem 2 reaches registration")
        stack.wait_log("wmxserviced", r"REGISTRATION_COMPLETE", count=2)

        for device, what in ((second, "while connecting"), (first, "while connected")):
            rc, out = stack.emuctl("unplug", modem=device.handle)
            check(rc == 0, f"unplug {what}: {out}")
        try:
            stack.wait_device_count(0)
        except TimeoutError:
            check(False, "DeviceCount back to 0 after both unplugs")
        peer = Peer(stack.port)
        check(peer.device_handles() == [], "both handles gone")
        peer.send(Client.ready_check(0x31))
        check(peer.answer(0x31) == 0, "the service goes on")
        log = stack.log("wmxserviced")
        check("wait time out" not in log, "every teardown wait ended in time")
        check("CC_DsxStartTimeout" not in log, "no watchdog fired after the unplug")
        peer.close()
        first.close()
        second.close()
        finish(stack, before)


def entry_reaches(device, progress):
    return device.peer.next_message(lambda i, b: i == 0x8508 and b[2] == STATUS_CONNECTING
                                    and b[3] == progress) is not None


CASES = {"connect": case_connect, "requests": case_requests, "failures": case_failures,
         "unplug": case_unplug}


def main(argv):
    if os.geteuid() != 0:
        print("SKIP: needs root for network namespaces and TAP interfaces")
        return 0
    names = argv[1:] or list(CASES)
    for name in names:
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
