#!/usr/bin/env python3
"""The whole stack over the emulated modem: wmxemud, wmxinit, wmxusbnicd and wmxserviced run by
the stack fixture, and the service's clients (the raw-socket IPC client of the IPC server's own
system test, the plain C Common-API application and wmxctl) against it.

    stack_system_test.py [CASE...]   cases: discovery, ipc, sdk, bringup, nicd_restart,
                                     service_restart (default: all)
"""

import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("WMX_SOURCE", os.path.join(HERE, "../.."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "service/ipc"))

from stack import Stack, eventually  # noqa: E402
from ipc_system_test import Client  # noqa: E402  (the independent raw-socket client)

failures = []

# Values of the 0x8508 device status and the 0x850A power state.
STATUS_RF_OFF_HW, STATUS_RF_OFF_SW, STATUS_READY = 1, 3, 4
POWER_ON, POWER_OFF = 0, 1


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return condition


class Peer(Client):
    """The raw client with a queue of indications: waits for one while keeping the others."""

    def __init__(self, port):
        super().__init__(port)
        self.sock.settimeout(60)
        self.pending = []

    def next_message(self, want, bound=60):
        """The first message (id, body) matching want(id, body), earlier or arriving."""
        for i, msg in enumerate(self.pending):
            if want(*msg):
                return self.pending.pop(i)
        end = time.monotonic() + bound
        while time.monotonic() < end:
            msg = self.read()
            if msg is None:
                return None
            if want(*msg):
                return msg
            self.pending.append(msg)
        return None

    def answer(self, rid):
        msg = self.next_message(lambda i, b: i == 0x850D and len(b) == 5 and b[0] == rid)
        return struct.unpack(">BHH", msg[1])[2] if msg else None

    def request_code(self, msg_id, rid, handle, params=b""):
        self.send(Client.request(msg_id, rid, handle, params))
        return self.answer(rid)

    def indication(self, msg_id, handle, value=None):
        """Waits for indication msg_id for `handle` (with first data byte `value`)."""
        def want(i, b):
            return (i == msg_id and len(b) >= 3 and struct.unpack(">H", b[:2])[0] == handle
                    and (value is None or b[2] == value))
        return self.next_message(want) is not None

    def device_handles(self, rid=0x70):
        """The handles of the device list (get information, type 1)."""
        self.send(Client.request(0x0506, rid, 0, b"\x01"))
        msg = self.next_message(lambda i, b: i == 0x8507 and b[0] == rid)
        if msg is None:
            return None
        items = msg[1][3:]
        if len(items) < 3 or items[0] != 1:
            return None
        size = struct.unpack(">H", items[1:3])[0]
        entries = items[3:3 + size]
        return [struct.unpack(">H", entries[o:o + 2])[0] for o in range(0, size - size % 259, 259)]


def list_handles(body):
    """The handles of a device-list indication's 259-byte entries."""
    return [struct.unpack(">H", body[o:o + 2])[0] for o in range(0, len(body) - len(body) % 259, 259)]


def proc_counts(pid):
    """(threads, open descriptors) of a process, from /proc."""
    return (len(os.listdir(f"/proc/{pid}/task")), len(os.listdir(f"/proc/{pid}/fd")))


def finish(stack, before):
    """Stops the stack (keeping its root and showing the service's trace when this case failed);
    the programs' exit statuses."""
    if len(failures) > before:
        stack.failed = True
        for name in ("wmxserviced", "wmxusbnicd", "wmxemud", "wmxinit"):
            print(f"---- {name}.log (tail)\n{stack.log(name)[-5000:]}")
    return stack.stop()


def main_transitions(stack, handle=1):
    """(from, to, event) of the Main machine's logged changes for a device."""
    rx = re.compile(rf"device {handle}: Main (\w+) -> (\w+) on (\w+)")
    return rx.findall(stack.log("wmxserviced"))


def wait_transition(stack, to, handle=1, count=1):
    try:
        eventually(lambda: sum(1 for t in main_transitions(stack, handle) if t[1] == to) >= count,
                   what=f"Main -> {to} #{count}")
        return True
    except TimeoutError:
        return False


# ---- (a) discovery, handles, DeviceCount, the Main machine ----------------------------------

def case_discovery():
    before = len(failures)
    with Stack(modems=2) as stack:
        check(stack.wait_device_count(2), "two modems found: DeviceCount 2")
        peer = Peer(stack.port)
        check(peer.device_handles() == [1, 2], "the modems get handles 1 and 2")

        # The second modem leaves: its record goes, the first keeps handle 1.
        rc, out = stack.emuctl("unplug", modem=2)
        check(rc == 0, f"wmxemuctl unplug: {out}")
        try:
            stack.wait_device_count(1)
        except TimeoutError:
            check(False, "DeviceCount 1 after unplugging modem 2")
        check(peer.device_handles(0x72) == [1], "after the unplug only handle 1 is listed")

        # It comes back: re-enumeration keeps the first record as it is and adds a new one.
        rc, out = stack.emuctl("replug", modem=2)
        check(rc == 0, f"wmxemuctl replug: {out}")
        try:
            stack.wait_device_count(2)
        except TimeoutError:
            check(False, "DeviceCount 2 after the replug")
        handles = peer.device_handles(0x73)
        check(handles is not None and len(handles) == 2 and handles[0] == 1 and handles[1] != 1,
              f"after the replug the first modem keeps handle 1: {handles}")

        # Opening and the radio move the Main machine; the device status follows it.
        check(peer.request_code(0x0500, 0x10, 1) == 0, "open device 1")
        check(wait_transition(stack, "M_OPEN_OFF"), "open: Main M_INIT -> M_OPEN_OFF")
        check(peer.request_code(0x0502, 0x11, 1) == 0, "radio on accepted")
        check(peer.indication(0x8508, 1, STATUS_READY), "radio on: status 4 (ready)")
        check(wait_transition(stack, "M_OPEN_ON"), "radio on: Main -> M_OPEN_ON")
        check(peer.request_code(0x0503, 0x12, 1) == 0, "radio off accepted")
        check(peer.indication(0x8508, 1, STATUS_RF_OFF_SW), "radio off: status 3")
        check(wait_transition(stack, "M_OPEN_OFF", count=2), "radio off: Main -> M_OPEN_OFF")

        # The hardware switch turns the radio off under the service.
        rc, out = stack.emuctl("radio-switch", "off")
        check(rc == 0, f"wmxemuctl radio-switch off: {out}")
        check(peer.indication(0x8508, 1, STATUS_RF_OFF_HW), "hardware switch off: status 1")
        check(wait_transition(stack, "M_OPEN_HW_OFF"), "hardware switch: Main -> M_OPEN_HW_OFF")

        # The switch goes back on while the device is closed (nobody reads its reports): the
        # next open reads the radio state afresh and the radio can be switched on.
        check(peer.request_code(0x0501, 0x13, 1) == 0, "close device 1")
        check(wait_transition(stack, "M_INIT", count=1), "close: Main -> M_INIT")
        rc, out = stack.emuctl("radio-switch", "on")
        check(rc == 0, f"wmxemuctl radio-switch on: {out}")
        check(peer.request_code(0x0500, 0x14, 1) == 0, "open device 1 again")
        check(wait_transition(stack, "M_OPEN_OFF", count=3), "reopen: Main -> M_OPEN_OFF")
        check(peer.request_code(0x0502, 0x15, 1) == 0,
              "radio on after the switch moved while closed (no stale hardware-off flag)")
        check(wait_transition(stack, "M_OPEN_ON", count=2), "radio on again: Main -> M_OPEN_ON")
        peer.close()
        statuses = finish(stack, before)
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")
        check(statuses.get("wmxusbnicd") == 0, f"the driver host stops cleanly: {statuses}")


# ---- (b) the IPC server over the real modem -------------------------------------------------

def case_ipc():
    before = len(failures)
    with Stack() as stack:
        stack.wait_device_count(1)
        first, second = Peer(stack.port), Peer(stack.port)
        first.send(Client.ready_check(0x01))
        check(first.answer(0x01) == 0, "ready check")
        check(first.device_handles() == [1], "device list: handle 1")

        # Two openers: the second learns the machines' states (0x850C) before its answer.
        check(first.request_code(0x0500, 0x20, 1) == 0, "first client opens")
        check(wait_transition(stack, "M_OPEN_OFF"), "first open posts AM_Open")
        second.send(Client.request(0x0500, 0x21, 1))
        msg = second.read()
        check(msg is not None and msg[0] == 0x850C and len(msg[1]) == 4
              and struct.unpack(">H", msg[1][:2])[0] == 1 and msg[1][2] == 2,
              f"second opener gets 0x850C (Main M_OPEN_OFF) first: {msg}")
        check(second.answer(0x21) == 0, "then its 0x850D 0")

        # Write-HCI is never answered: the following ready check's answer comes next.
        second.send(Client.write_hci(1, bytes([0x01, 0x05, 0x00, 0x00])) + Client.ready_check(0x22))
        msg = second.next_message(lambda i, b: i == 0x850D)
        check(msg is not None and msg[1][0] == 0x22, f"write-HCI silent, 0x8517 answered: {msg}")

        # Radio on and off: power state and device status to the openers.
        check(first.request_code(0x0502, 0x23, 1) == 0, "radio on")
        check(first.indication(0x850A, 1, POWER_ON), "radio on: 0x850A 0")
        check(first.indication(0x8508, 1, STATUS_READY), "radio on: 0x8508 4")
        check(second.indication(0x8508, 1, STATUS_READY), "the other opener gets 0x8508 too")
        check(first.request_code(0x0503, 0x24, 1) == 0, "radio off")
        check(first.indication(0x850A, 1, POWER_OFF), "radio off: 0x850A 1")
        check(first.indication(0x8508, 1, STATUS_RF_OFF_SW), "radio off: 0x8508 3")

        # Closing by one of two openers leaves the device open; the last close posts AM_Close.
        check(first.request_code(0x0501, 0x25, 1) == 0, "first client closes")
        second.send(Client.ready_check(0x26))
        check(second.answer(0x26) == 0, "service still answering")
        check(not any(t[2] == "AM_Close" for t in main_transitions(stack)),
              "a close with another opener left posts no AM_Close")
        check(second.request_code(0x0501, 0x27, 1) == 0, "second (last) client closes")
        check(wait_transition(stack, "M_INIT"), "the last close posts AM_Close: Main -> M_INIT")

        # A client that goes away has its devices closed.
        third = Peer(stack.port)
        check(third.request_code(0x0500, 0x28, 1) == 0, "third client opens")
        # The third time: after the first open and the radio switched off.
        check(wait_transition(stack, "M_OPEN_OFF", count=3), "open again: Main -> M_OPEN_OFF")
        third.sock.shutdown(socket.SHUT_RDWR)
        third.close()
        check(wait_transition(stack, "M_INIT", count=2), "a vanished client's device is closed")
        first.close()
        second.close()
        statuses = finish(stack, before)
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


# ---- (c) outside applications: the plain C program and wmxctl -------------------------------

def case_sdk():
    before = len(failures)
    with Stack(modems=2) as stack:
        stack.wait_device_count(2)
        r = stack.tool("sdk_capi_client", "modem", "2", timeout=90)
        check(r.returncode == 0, f"C application against the stack:\n{r.stdout}{r.stderr}")

        # A forked child neither starts the library again nor releases anything of its parent's
        # (the child's leak report would only show the parent's buffers).
        env = dict(stack.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        r = subprocess.run([os.path.join(stack.bin, "sdk_capi_client"), "fork"], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=90)
        check(r.returncode == 0, f"forked child against the stack:\n{r.stdout}")

        # SDKFinal while a callback waits in a request the (stopped) service never answers.
        client = subprocess.Popen([os.path.join(stack.bin, "sdk_capi_client"), "final-blocked"],
                                  env=stack.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        service = stack.procs["wmxserviced"]
        try:
            line = client.stdout.readline()
            while line and "callback waiting" not in line:
                line = client.stdout.readline()
            check("callback waiting" in line, f"final-blocked: the callback runs: {line}")
            service.send_signal(signal.SIGSTOP)
            client.stdin.write("go\n")
            client.stdin.flush()
            out = client.communicate(timeout=60)[0]
        finally:
            service.send_signal(signal.SIGCONT)
            if client.poll() is None:
                client.kill()
                client.wait()
        m = re.search(r"final took (\d+) ms", out)
        check(client.returncode == 0 and m is not None, f"SDKFinal with a blocked callback:\n{out}")
        if m:
            print(f"SDKFinal with a callback blocked in a request: {m.group(1)} ms", flush=True)

        r = stack.tool("wmxctl", "list")
        check(r.returncode == 0 and re.search(r"^1 ", r.stdout, re.M) is not None,
              f"wmxctl list:\n{r.stdout}{r.stderr}")
        r = stack.tool("wmxctl", "open")
        check(r.returncode == 0 and "device 1 opened" in r.stdout, f"wmxctl open: {r.stdout}")
        r = stack.tool("wmxctl", "status")
        check(r.returncode == 0 and "radio off (software)" in r.stdout,
              f"wmxctl status: {r.stdout}{r.stderr}")
        r = stack.tool("wmxctl", "--json", "info")
        try:
            info = json.loads(r.stdout) if r.returncode == 0 else {}
        except ValueError:
            info = {}
        check(re.fullmatch(r"([0-9a-f]{2}:){5}[0-9a-f]{2}", info.get("mac", ""), re.I) is not None
              and info.get("mac") != "00:00:00:00:00:00" and info.get("software"),
              f"wmxctl info: {r.stdout}{r.stderr}")
        # A watcher keeps the device open (the last close turns the radio off again) and prints
        # the callbacks that the radio commands of other wmxctl runs cause.
        watch_log = stack.path("watch.txt")
        with open(watch_log, "w") as out:
            watcher = subprocess.Popen([os.path.join(stack.bin, "wmxctl"), "watch", "--timeout",
                                        "90"], env=stack.env, stdout=out, stderr=out)
        try:
            def watched(line):
                try:
                    eventually(lambda: line in open(watch_log).read(), bound=30, what=line)
                    return True
                except TimeoutError:
                    return False
            check(watched("watching device 1"), "wmxctl watch starts")
            r = stack.tool("wmxctl", "radio", "on")
            check(r.returncode == 0 and "radio on" in r.stdout,
                  f"wmxctl radio on: {r.stdout}{r.stderr}")
            check(watched("device 1: radio on"), "watch: radio on callback")
            check(watched("device 1: status ready"), "watch: status ready callback")
            r = stack.tool("wmxctl", "status")
            check(r.returncode == 0 and "ready" in r.stdout, f"wmxctl status (on): {r.stdout}")
            r = stack.tool("wmxctl", "--json", "radio", "off")
            check(r.returncode == 0 and '"radio":false' in r.stdout,
                  f"wmxctl radio off: {r.stdout}{r.stderr}")
            check(watched("device 1: radio off"), "watch: radio off callback")
        finally:
            watcher.terminate()
            check(watcher.wait(timeout=60) == 0, "wmxctl watch ends cleanly on SIGTERM")
        statuses = finish(stack, before)
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


# ---- (d) the whole bring-up ---------------------------------------------------------------

def case_bringup():
    before = len(failures)
    with Stack(personality="cdrom", firmware=True, init=True) as stack:
        try:
            stack.wait_device_count(1, bound=90)
        except TimeoutError:
            check(False, "the modem brought up from CD-ROM is found by the service")
        emu = stack.log("wmxemud")
        init = stack.log("wmxinit")
        check(init.count(": mode-switch, status 0x00000000") == 1, f"one mode switch:\n{init}")
        check(init.count(": download, status 0x00000000") == 1, f"one download:\n{init}")
        check(emu.count("arrives as boot") == 1 and emu.count("arrives as net") == 1,
              f"CD-ROM -> boot loader -> network adapter:\n{emu}")
        check("download refused" not in emu, "the emulator accepted every byte")
        peer = Peer(stack.port)
        check(peer.device_handles() == [1], "the brought-up modem is handle 1")
        peer.close()
        check(re.search(r"wmx0", stack.ns_run("ip", "-o", "link").stdout) is not None,
              "the network adapter's TAP exists in the host namespace")
        statuses = finish(stack, before)
        check(all(v == 0 for v in statuses.values()), f"everything stops cleanly: {statuses}")


# ---- (e) the driver host stopped and started under a client that holds the modem ----------

def case_nicd_restart(rounds=20):
    before = len(failures)
    with Stack() as stack:
        stack.wait_device_count(1)
        service = stack.procs["wmxserviced"].pid
        peer = Peer(stack.port)
        handle = 1
        check(peer.request_code(0x0500, 0x10, handle) == 0, "open device 1")
        check(peer.indication(0x8508, handle, STATUS_RF_OFF_SW), "open: status 3")
        check(peer.request_code(0x0502, 0x11, handle) == 0, "radio on")
        check(peer.indication(0x8508, handle, STATUS_READY), "radio on: status 4")
        counts = []
        start = time.monotonic()
        for n in range(rounds):
            stack.stop_process("wmxusbnicd")
            gone = peer.next_message(lambda i, b: i == 0x8509 and handle not in list_handles(b))
            if not check(gone is not None, f"round {n}: the modem leaves the device list"):
                break
            stack.start_nicd()
            back = peer.next_message(lambda i, b: i == 0x8509 and len(list_handles(b)) == 1)
            if not check(back is not None, f"round {n}: the modem comes back"):
                break
            handle = list_handles(back[1])[0]
            rid = 0x20 + 2 * (n % 100)
            check(peer.request_code(0x0500, rid, handle) == 0, f"round {n}: open {handle}")
            check(peer.indication(0x8508, handle, STATUS_RF_OFF_SW), f"round {n}: status 3")
            check(peer.request_code(0x0502, rid + 1, handle) == 0, f"round {n}: radio on")
            check(peer.indication(0x8508, handle, STATUS_READY), f"round {n}: status 4")
            counts.append(proc_counts(service))
        took = time.monotonic() - start
        print(f"{len(counts)} driver host restarts in {took:.1f} s; service threads/descriptors "
              f"per round: {counts}", flush=True)
        # The same threads and descriptors after every round: nothing of a gone driver host stays.
        check(len(counts) == rounds and len(set(counts[1:])) == 1 and counts[-1] <= counts[0],
              f"no leaked thread or descriptor in the service: {counts}")
        peer.close()
        statuses = finish(stack, before)
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


# ---- (f) the service restarted under a running wmxctl watch --------------------------------

def case_service_restart(rounds=20):
    before = len(failures)
    with Stack() as stack:
        stack.wait_device_count(1)
        watch_log = stack.path("watch.txt")
        out = open(watch_log, "w")
        watcher = subprocess.Popen([os.path.join(stack.bin, "wmxctl"), "watch", "--commands",
                                    "--timeout", "600"], env=stack.env, stdin=subprocess.PIPE,
                                   stdout=out, stderr=out, text=True)
        out.close()

        def seen(pattern, count):
            try:
                eventually(lambda: len(re.findall(pattern, open(watch_log).read())) >= count,
                           bound=60, what=pattern)
                return True
            except TimeoutError:
                return False

        def command(line):
            watcher.stdin.write(line + "\n")
            watcher.stdin.flush()

        try:
            check(seen(r"watching device \d+", 1), "wmxctl watch starts")
            command("radio on")
            check(seen(r"device \d+: radio on", 1), "watch: radio on")
            start = time.monotonic()
            done = 0
            for n in range(rounds):
                stack.stop_process("wmxserviced")
                if not check(seen(r"device \d+: removed", n + 1), f"round {n}: modem removed"):
                    break
                stack.start_service()
                if not check(seen(r"device \d+: inserted", n + 1) and
                             seen(r"watching device \d+", n + 2), f"round {n}: modem back"):
                    break
                command("radio on")
                if not check(seen(r"command radio on: done", n + 2) and
                             seen(r"device \d+: radio on", n + 2), f"round {n}: radio on"):
                    break
                done += 1
            print(f"{done} service restarts under wmxctl watch in {time.monotonic() - start:.1f} s",
                  flush=True)
            check(seen(r"device \d+: status uninitialized", rounds),
                  "watch: each restart shows the modem's status fall to uninitialized")
        finally:
            watcher.stdin.close()
            watcher.terminate()
            check(watcher.wait(timeout=60) == 0, "wmxctl watch ends cleanly on SIGTERM")
        if len(failures) > before:
            print(open(watch_log).read()[-3000:])
        statuses = finish(stack, before)
        check(statuses.get("wmxserviced") == 0, f"the service stops cleanly: {statuses}")


CASES = {"discovery": case_discovery, "ipc": case_ipc, "sdk": case_sdk, "bringup": case_bringup,
         "nicd_restart": case_nicd_restart, "service_restart": case_service_restart}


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
    print("stack system test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
