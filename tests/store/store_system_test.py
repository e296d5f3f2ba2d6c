#!/usr/bin/env python3
"""The modem's store over the whole stack: wmxemud with its image store (certificate files of the
test, the vector set on both sides), wmxusbnicd and wmxserviced run by the stack fixture, and the
service's clients against it: the raw-socket IPC client (certificates read at device open, the
tree, the reset to the default tree and its provisioning indication, the EAP parameters kept in)
and wmxctl (store get/put/recover, the firmware restart, the modem's faults, an unplug during a
transfer)."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("WMX_SOURCE", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE, "tests/stack"))
sys.path.insert(0, os.path.join(SOURCE, "service/ipc"))

from stack import Stack, eventually  # noqa: E402
from stack_system_test import Peer, check, failures, finish  # noqa: E402

# The stored images' vector, set for the service (registry) and the emulated modem (scenario).
IV = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
CERTS = {0x0101: "cert_device", 0x0102: "cert_crt0", 0x0103: "cert_crt1", 0x0104: "cert_crt2",
         0x0106: "cert_large"}
RESULT_STORE_FAIL = 26


def cert_text(image_type, lines):
    body = "".join(f"MIIC{image_type:04x}{i:05d}" + "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=" * 1 + "\n"
                   for i in range(lines))
    return ("-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n").encode()


def stored_image(peer, rid, handle, image_type):
    """(result code, content) of a get-stored-image request."""
    peer.send(Peer.request(0x060B, rid, handle, struct.pack(">H", image_type)))
    content = b""
    while True:
        msg = peer.next_message(lambda i, b: i in (0x860B, 0x850D) and b[0] == rid)
        if msg is None:
            return None, b""
        if msg[0] == 0x850D:
            return struct.unpack(">BHH", msg[1])[2], content
        total, offset, length = struct.unpack(">IIH", msg[1][3:13])
        check(offset == len(content) and length == len(msg[1]) - 13, f"piece at {offset}")
        content += msg[1][13:]


def open_device(peer, rid, handle):
    """Opens a device; a modem that has only just arrived may refuse the first opens while the
    driver brings its adapter up (any client then tries again)."""
    try:
        return eventually(lambda: peer.request_code(0x0500, rid, handle) == 0, bound=30, step=0.5,
                          what=f"device {handle} opened")
    except TimeoutError:
        return False


def set_registry_iv(stack):
    """The vector for the service: one value added to its key (read at every transfer)."""
    path = stack.path("var/lib/wmx/registry/software/wimax.reg")
    with open(path, "a") as f:
        f.write(f'"ImageIV"="{IV}"\n')
    check(stack.registry("software/wimax").get("imageiv") == f'"{IV}"', "ImageIV in the registry")


def wmxctl(stack, *args, timeout=90):
    r = stack.tool("wmxctl", *args, timeout=timeout)
    return r.returncode, r.stdout + r.stderr


def main():
    before = len(failures)
    files = tempfile.mkdtemp(prefix="wmx-store-")
    certs = {t: cert_text(t, 12 if t != 0x0106 else 300) for t in CERTS}
    for t, data in certs.items():
        with open(os.path.join(files, f"{t:04x}.pem"), "wb") as f:
            f.write(data)
    scenario = "[store]\niv = " + IV + "\n" + "".join(
        f"{CERTS[t]} = {os.path.join(files, f'{t:04x}.pem')}\n" for t in CERTS)
    default_tree = open(os.path.join(SOURCE, "protocol/nvimage/default_tree.xml"), "rb").read()
    stack = Stack(scenario=scenario)
    try:
        stack.start()
        stack.wait_device_count(1)
        set_registry_iv(stack)

        # Certificates are read when the first client opens the modem, and each is visible
        # through its request byte for byte; the EAP parameters never leave the service.
        peer = Peer(stack.port)
        check(peer.request_code(0x0500, 1, 1) == 0, "device opened")
        for n, (t, data) in enumerate(sorted(certs.items())):
            code, content = stored_image(peer, 0x10 + n, 1, t)
            check(code == 0 and content == data, f"certificate {t:#06x} as stored ({code}, "
                  f"{len(content)}/{len(data)} bytes)")
        check(len(certs[0x0106]) > 8192, "the large certificate passes 8192 bytes")
        code, _ = stored_image(peer, 0x20, 1, 0x0105)
        check(code == RESULT_STORE_FAIL, f"EAP parameters refused to clients ({code})")
        code, content = stored_image(peer, 0x21, 1, 0x0100)
        check(code == 0 and content == default_tree, f"default tree read ({code}, {len(content)})")

        # wmxctl writes a tree and reads it back; the certificate comes out as stored.
        tree = b"<MgmtTree><VerDTD>1.2</VerDTD>" + b"<Node><NodeName>x</NodeName></Node>" * 400 + \
            b"</MgmtTree>\n"
        src, out = stack.path("tree.xml"), stack.path("back.xml")
        open(src, "wb").write(tree)
        rc, text = wmxctl(stack, "store", "put", "tree", src)
        check(rc == 0, f"wmxctl store put tree: {text}")
        rc, text = wmxctl(stack, "store", "get", "tree", out)
        check(rc == 0 and open(out, "rb").read() == tree, f"wmxctl store get tree: {text}")
        rc, text = wmxctl(stack, "--json", "store", "get", "cert", "large", out)
        check(rc == 0 and open(out, "rb").read() == certs[0x0106], f"wmxctl get cert: {text}")

        # The reset to the default tree: written, read back, the provisioning status indicated.
        rc, text = wmxctl(stack, "store", "recover")
        check(rc == 0, f"wmxctl store recover: {text}")
        check(peer.indication(0x8515, 1, 1), "provisioning status 1 after the reset")
        code, content = stored_image(peer, 0x22, 1, 0x0100)
        check(code == 0 and content == default_tree, "the default tree after the reset")
        check(peer.request_code(0x060A, 0x23, 1) == 0, "reset by the raw client: 0")

        # A tree written with a restart reboots the modem's firmware through its console.
        rc, text = wmxctl(stack, "store", "put", "tree", src, "--restart")
        check(rc == 0, f"wmxctl store put tree --restart: {text}")
        rc, status = stack.emuctl("status")
        check("reboots=1" in status, f"the modem rebooted once: {status}")

        # The modem's faults: a refused final status and one at another offset fail the write
        # (the write is never reported as done), each code in the trace.
        for fault, code in (("bad-status=7 block-end", "7"), ("wrong-offset block-end", "-6")):
            rc, out_text = stack.emuctl("store-fault", *fault.split())
            check(rc == 0, f"store-fault {fault}: {out_text}")
            rc, text = wmxctl(stack, "store", "put", "tree", src)
            check(rc != 0, f"put with {fault} fails: {text}")
            check(re.search(rf"\[NIC_WriteXMLToNV\] download failed \[{code}\]",
                            stack.log("wmxserviced")), f"download failed [{code}] traced")

        # The modem leaves while the service waits for a late final status: the transfer ends,
        # the record goes, and a replugged modem is served again.
        def block_ends():
            m = re.search(r"block_ends=(\d+)", stack.emuctl("store-show")[1])
            return int(m.group(1)) if m else -1

        markers = block_ends()
        rc, _ = stack.emuctl("store-fault", "late=5000", "block-end")
        writer = threading.Thread(target=lambda: wmxctl(stack, "store", "put", "tree", src))
        writer.start()
        eventually(lambda: block_ends() > markers, what="the final marker of the write")
        rc, _ = stack.emuctl("unplug")
        check(rc == 0, "unplug during the transfer")
        stack.wait_device_count(0)
        writer.join(120)
        check(not writer.is_alive(), "the writer returned")
        rc, _ = stack.emuctl("replug")
        stack.wait_device_count(1)
        peer2 = Peer(stack.port)
        handles = peer2.device_handles()
        check(handles and len(handles) == 1, f"the modem is back: {handles}")
        if handles:
            check(open_device(peer2, 0x30, handles[0]), "replugged modem opened")
            code, content = stored_image(peer2, 0x31, handles[0], 0x0101)
            check(code == 0 and content == certs[0x0101], "its certificates read again")
    finally:
        statuses = finish(stack, before)
        shutil.rmtree(files, ignore_errors=True)
    for name in ("wmxserviced", "wmxusbnicd", "wmxemud"):
        check(statuses.get(name) == 0, f"{name} exit status {statuses.get(name)}")
    print("store system test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
