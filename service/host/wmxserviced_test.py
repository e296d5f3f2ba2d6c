#!/usr/bin/env python3
"""System test of wmxserviced: install and uninstall texts in a temporary WMX_ROOT, and the
foreground service from start to its numbered shutdown."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("WMX_BIN", "build/asan/bin")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(args, cwd, env):
    result = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, timeout=120)
    return result.returncode, result.stdout


def pid_alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except OSError:
        return False


def install_texts(root):
    prog = os.path.join(root, "opt", "Wavora")
    os.makedirs(prog)
    shutil.copy(os.path.join(BIN, "wmxserviced"), prog)
    os.makedirs(os.path.join(root, "var/lib/wmx/AppData/ZelkWimaxCM"))
    env = dict(os.environ, WMX_ROOT=root, WMX_TRACE="stderr")
    env.pop("NOTIFY_SOCKET", None)
    exe = os.path.join(prog, "wmxserviced")
    unit = os.path.join(root, "etc/systemd/system/ZelkWiMAXService.service")
    pid_file = os.path.join(root, "run/wmx/ZelkWiMAXService.pid")

    rc, out = run([exe, "bogus"], prog, env)
    check(rc == 0 and out == "Invalid argument bogus \n", f"invalid argument: {rc} {out!r}")

    rc, out = run([exe, "install"], root, env)  # no program in the current folder
    check(out == "[InstallService]try to install ZelkWiMAX service \n"
          f"[InstallService]Can't find exe file [{root}/wmxserviced] \n"
          "[InstallService]Install fail \n", f"install without exe: {out!r}")
    check(not os.path.exists(unit), "no unit after a failed install")

    rc, out = run([exe, "install"], prog, env)
    check(rc == 0 and out == "[InstallService]try to install ZelkWiMAX service \n"
          "[InstallService]Install success!! \n", f"install: {out!r}")
    check(os.path.exists(unit), "unit written")
    with open(unit) as f:
        text = f.read()
    check(f"ExecStart={exe}\n" in text and "Description=Zelk WiMAX Service\n" in text
          and "X-Description=Zelk WiMAX Background Process\n" in text
          and f"Environment=WMX_ROOT={root}\n" in text, f"unit content: {text!r}")
    pid = int(open(pid_file).read()) if os.path.exists(pid_file) else 0
    check(pid > 0 and pid_alive(pid), "installed service started detached")
    config = os.path.join(root, "var/lib/wmx/AppData/ZelkWimaxCM/Config.ini")
    for _ in range(600):
        if os.path.exists(config) and "IPCSrvPort=" in open(config).read():
            break
        time.sleep(0.05)
    check(os.path.exists(config) and "IPCSrvPort=" in open(config).read(),
          "started service published its port")

    for arg in ("install", "installXYZ"):
        rc, out = run([exe, arg], prog, env)
        check(out == "[InstallService]try to install ZelkWiMAX service \n"
              "[InstallService]ZelkWiMAXService is already installed \n"
              "[InstallService]Install fail \n", f"{arg} again: {out!r}")

    rc, out = run([exe, "uninstallNOW"], prog, env)
    check(rc == 0 and out == "[UninstallService]try to uninstall ZelkWiMAX service \n"
          "[UninstallService]Uninstall success!! \n", f"uninstall: {out!r}")
    check(not os.path.exists(unit), "unit removed")
    check(pid == 0 or not pid_alive(pid), "service stopped by uninstall")

    rc, out = run([exe, "uninstall"], prog, env)
    check(out == "[UninstallService]try to uninstall ZelkWiMAX service \n"
          "[UninstallService]ZelkWiMAXService is not installed \n"
          "[UninstallService]Uninstall fail \n", f"uninstall again: {out!r}")

    # ServiceName from ExtInfo.ini beside the program names the unit.
    with open(os.path.join(prog, "ExtInfo.ini"), "w") as f:
        f.write("[Customization]\r\nServiceName=OtherWiMAX\r\nServiceTitle=Other Title\r\n")
    other_unit = os.path.join(root, "etc/systemd/system/OtherWiMAX.service")
    rc, out = run([exe, "install"], prog, env)
    check(out.endswith("[InstallService]Install success!! \n"), f"install other: {out!r}")
    check(os.path.exists(other_unit) and not os.path.exists(unit), "unit named by ServiceName")
    check("Description=Other Title\n" in open(other_unit).read(), "ServiceTitle used")
    rc, out = run([exe, "uninstall"], prog, env)
    check(out.endswith("[UninstallService]Uninstall success!! \n"), f"uninstall other: {out!r}")
    check(not os.path.exists(other_unit), "other unit removed")


def foreground(root):
    os.makedirs(os.path.join(root, "var/lib/wmx/AppData/ZelkWimaxCM"))
    notify_path = os.path.join(root, "notify")
    notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    notify.bind(notify_path)
    notify.settimeout(60)
    env = dict(os.environ, WMX_ROOT=root, WMX_TRACE="stderr", NOTIFY_SOCKET=notify_path)
    trace_path = os.path.join(root, "trace.txt")
    with open(trace_path, "w") as trace:
        proc = subprocess.Popen([os.path.join(BIN, "wmxserviced")], env=env, stderr=trace,
                                stdout=subprocess.DEVNULL)
    messages = []
    try:
        while not any(m.startswith("READY=1") for m in messages):
            messages.append(notify.recv(512).decode())
    except socket.timeout:
        pass
    check(any(m.startswith("READY=1") for m in messages), f"ready reported: {messages}")

    registry = open(os.path.join(root, "var/lib/wmx/registry/software/wimax.reg")).read()
    check('"SliderDelay"=dword:000009c4\n' in registry, f"SliderDelay: {registry!r}")
    check('"DeviceCount"=dword:00000000\n' in registry, f"DeviceCount: {registry!r}")
    config = os.path.join(root, "var/lib/wmx/AppData/ZelkWimaxCM/Config.ini")
    port = 0
    for _ in range(600):  # the server thread publishes right after running is reported
        if os.path.exists(config) and "IPCSrvPort=" in open(config).read():
            port = int(open(config).read().split("IPCSrvPort=")[1].split()[0])
            break
        time.sleep(0.05)
    check(17800 <= port <= 18799, f"IPCSrvPort published: {port}")
    if port:
        with socket.create_connection(("127.0.0.1", port), timeout=10):
            pass

    proc.send_signal(signal.SIGTERM)
    try:
        rc = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        rc = None
    check(rc == 0, f"exit status {rc}")
    try:
        while True:
            messages.append(notify.recv(512).decode())
            if messages[-1].startswith("STATUS=Stopped"):
                break
    except socket.timeout:
        pass
    check(any(m.startswith("STOPPING=1") for m in messages), f"stop-pending reported: {messages}")

    lines = open(trace_path).read().splitlines()
    steps = ["[SVC]#1 Try to termination process ", "[SVC]#2 Start IPC_ServerStop ",
             "[SVC]#3 Start IPC_FreeAllClient ", "[SVC]#4 Start SVC_ThreadStop ",
             "[SVC]#5 Start SVC_FreeAllDevice ", "[SVC]#6 Start IPC_Final ",
             "[SVC]#7 Start SVC_Final "]
    positions = [lines.index(s) if s in lines else -1 for s in steps]
    check(all(p >= 0 for p in positions) and positions == sorted(positions),
          f"shutdown steps in order: {positions}")
    ready = lines.index("[SVC]ZelkWiMAXService is ready!! ") if \
        "[SVC]ZelkWiMAXService is ready!! " in lines else -1
    check(0 <= ready < positions[0], "ready traced before shutdown")
    check(lines[-4:] == ["[SVC]+SVC_WriteAutoExeReg", "[SVC]-SVC_WriteAutoExeReg",
                         "[SVC]-SVC_Final", "[SVC]Exit complete!!"],
          f"autostart entry written last: {lines[-4:]}")
    desktop = os.path.join(root, "etc/xdg/autostart/wmxpanel.desktop")
    check(os.path.exists(desktop) and
          f"Exec={root}/opt/Wavora/wmxpanel -autorun\n" in open(desktop).read(),
          "autostart entry content")
    if failures:
        print("".join(l + "\n" for l in lines))


def main():
    for name, case in (("install", install_texts), ("foreground", foreground)):
        root = tempfile.mkdtemp(prefix=f"wmxserviced_{name}_")
        try:
            case(root)
        finally:
            pid_file = os.path.join(root, "run/wmx/ZelkWiMAXService.pid")
            if os.path.exists(pid_file):  # never leave a daemon behind
                try:
                    os.kill(int(open(pid_file).read()), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
            shutil.rmtree(root, ignore_errors=True)
    print("wmxserviced system test:", "FAILED" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
