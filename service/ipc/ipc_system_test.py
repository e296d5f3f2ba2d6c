#!/usr/bin/env python3
"""System test of wmxserviced's IPC server with a raw-socket client written from the wire
layout alone (standard library only): ready check, debug-log flag, device list, request
framing across segments, the silence of write-HCI, failures for devices that are not open,
several clients at once and shutdown with clients connected."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.environ.get("WMX_BIN", "build/asan/bin")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


class Client:
    """One connection to the service. Every message: id (2), length (2), big-endian."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    @staticmethod
    def request(msg_id, rid, handle, params=b""):
        return struct.pack(">HHBH", msg_id, 3 + len(params), rid, handle) + params

    @staticmethod
    def ready_check(rid):
        return struct.pack(">HHB", 0x8517, 1, rid)

    @staticmethod
    def write_hci(handle, packet):
        return struct.pack(">HHH", 0x050F, 2 + len(packet), handle) + packet

    def read(self):
        """(id, body) of the next message; None when the service closed the connection."""
        while True:
            if len(self.buf) >= 4:
                msg_id, length = struct.unpack(">HH", self.buf[:4])
                if len(self.buf) >= 4 + length:
                    body = self.buf[4:4 + length]
                    self.buf = self.buf[4 + length:]
                    return msg_id, body
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.buf += chunk

    def result(self):
        """(request id, device handle, code) of the next message, which must be 0x850D."""
        msg = self.read()
        if msg is None or msg[0] != 0x850D or len(msg[1]) != 5:
            return None
        return struct.unpack(">BHH", msg[1])

    def close(self):
        self.sock.close()


def start_service(root):
    # A fresh root: the service creates the folder where it publishes its port.
    env = dict(os.environ, WMX_ROOT=root, WMX_TRACE="stderr")
    env.pop("NOTIFY_SOCKET", None)
    trace = open(os.path.join(root, "trace.txt"), "w")
    proc = subprocess.Popen([os.path.join(BIN, "wmxserviced")], env=env, stderr=trace,
                            stdout=subprocess.DEVNULL)
    config = os.path.join(root, "var/lib/wmx/AppData/ZelkWimaxCM/Config.ini")
    port = 0
    for _ in range(1200):
        if os.path.exists(config) and "IPCSrvPort=" in open(config).read():
            port = int(open(config).read().split("IPCSrvPort=")[1].split()[0])
            break
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    return proc, port


def requests_without_modem(port):
    c = Client(port)
    # Ready check: 0x850D with request id, handle 0, code 0; nine bytes in all.
    c.send(Client.ready_check(0x21))
    check(c.result() == (0x21, 0, 0), "ready check answered")

    # Debug-log flag: the handle of the answer is 0 whatever offsets 5 and 6 hold.
    c.send(struct.pack(">HHBBB", 0x8519, 3, 0x22, 0, 0x77))
    check(c.result() == (0x22, 0, 0), "debug-log flag answered with handle 0")

    # Device list through get-information with handle 0: one item of type 1, no device yet.
    c.send(Client.request(0x0506, 0x23, 0, b"\x01"))
    msg = c.read()
    check(msg is not None and msg[0] == 0x8507, f"device list answer: {msg}")
    if msg:
        rid, handle = struct.unpack(">BH", msg[1][:3])
        items = msg[1][3:]
        check(rid == 0x23 and handle == 0, "device list answer carries id and handle 0")
        check(len(items) >= 3 and items[0] == 1 and
              struct.unpack(">H", items[1:3])[0] == len(items) - 3 and
              (len(items) - 3) % 259 == 0, f"device list item: {items.hex()}")

    # Two requests in one segment, then one split over two segments.
    c.send(Client.ready_check(0x31) + Client.ready_check(0x32))
    check(c.result() == (0x31, 0, 0) and c.result() == (0x32, 0, 0), "two in one segment")
    whole = Client.ready_check(0x33)
    c.send(whole[:3])
    time.sleep(0.05)
    c.send(whole[3:])
    check(c.result() == (0x33, 0, 0), "split request handled once complete")

    # Write-HCI is never answered: the next message is the following ready check's answer.
    c.send(Client.write_hci(0x0001, bytes([0x01, 0x05, 0x00, 0x00])) + Client.ready_check(0x34))
    check(c.result() == (0x34, 0, 0), "write-HCI silent, ready check follows")

    # An identifier the service does not know costs only itself.
    c.send(struct.pack(">HH", 0x05FE, 3) + b"\x01\x00\x00" + Client.ready_check(0x35))
    check(c.result() == (0x35, 0, 0), "unknown identifier skipped")

    # Devices that are not there or not open: each request's failure code.
    cases = [(0x0500, b"", 1), (0x0501, b"", 2), (0x0502, b"", 3), (0x0503, b"", 4),
             (0x0504, b"", 4), (0x0505, b"\x13\x00\x01\x01", 8), (0x0506, b"\x09", 8),
             (0x0511, b"", 12), (0x0514, b"\x01", 13), (0x051B, b"\x00\x00\x00\x04", 15),
             (0x051F, b"", 10), (0x0520, b"", 10), (0x0522, b"", 15),
             (0x0524, b"\x00\x00\x00\x01", 16), (0x052D, b"\x01", 25), (0x052F, b"", 25),
             (0x0600, bytes(260), 5), (0x0601, b"", 6), (0x0602, b"\x02", 7), (0x0609, b"", 14),
             (0x060A, b"", 24), (0x050B, b"", 0)]
    for rid, (msg_id, params, code) in enumerate(cases, start=0x40):
        c.send(Client.request(msg_id, rid, 0x0001, params))
        got = c.result()
        check(got == (rid, 0x0001, code), f"request {msg_id:#06x}: {got} (want code {code})")

    # EAP control for a device that is not open gets no answer at all.
    c.send(Client.request(0x051D, 0x60, 0x0001, b"\x01\x00\x01\x00") + Client.ready_check(0x61))
    check(c.result() == (0x61, 0, 0), "EAP control for a closed device unanswered")
    c.close()


def several_clients(port):
    errors = []

    def worker(n):
        try:
            c = Client(port)
            for i in range(50):
                rid = (n * 50 + i) % 250 + 1
                c.send(Client.ready_check(rid))
                if c.result() != (rid, 0, 0):
                    errors.append(n)
                    break
            c.close()
        except OSError as e:
            errors.append(f"{n}: {e}")

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    check(not errors, f"eight clients served at once: {errors}")


def main():
    root = tempfile.mkdtemp(prefix="wmx_ipc_")
    proc = None
    try:
        proc, port = start_service(root)
        check(17800 <= port <= 18799, f"port published: {port}")
        if port:
            requests_without_modem(port)
            several_clients(port)
            # A client that disconnects mid-message leaves the service serving the others.
            dropped = Client(port)
            dropped.send(struct.pack(">HH", 0x0506, 10) + b"\x01")
            dropped.close()
            # Shutdown with clients connected: they see the end of the connection.
            held = [Client(port) for _ in range(3)]
            for n, c in enumerate(held):
                c.send(Client.ready_check(n + 1))
                check(c.result() == (n + 1, 0, 0), "held client answered")
            proc.send_signal(signal.SIGTERM)
            rc = proc.wait(timeout=60)
            check(rc == 0, f"exit status {rc}")
            for c in held:
                check(c.read() is None, "client sees the end at shutdown")
                c.close()
    finally:
        if proc and proc.poll() is None:
            proc.kill()
            proc.wait()
        if failures:
            trace = os.path.join(root, "trace.txt")
            if os.path.exists(trace):
                print(open(trace).read()[-8000:])
        shutil.rmtree(root, ignore_errors=True)
    print("IPC system test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
