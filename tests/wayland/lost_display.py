#!/usr/bin/python3
"""A display that goes during a write: the write goes on to its end, is
recorded, and then the program ends.

Runs PROGRAM (the program's own main with a user who presses Update and a
simulated lens, brimlock-pressing) twice, each time killing its display a
moment after the history has recorded the job's start:

  sway:  a real Wayland compositor (headless), killed with SIGKILL as a
         crash or a logout takes it away; Qt's Wayland platform then ends
         the process with _exit;
  Xvfb:  a real X server, ended with SIGTERM; Qt's xcb platform then ends
         the process with exit.

Each time the history must say "ended ok" (the simulated lens confirms the
new firmware only when every packet of every block has come whole), the
program must say that it finished the write first, and it must end. For the
X server the lens's record of reports (written as the program ends) must
hold every data packet too; the _exit of the Wayland platform leaves no
such record.

    lost_display.py PROGRAM
Fails, never skips, when sway or Xvfb is missing.
"""
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wayland_update import Compositor, cleanup, fail, need_tools, procs, wait_for  # noqa: E402

LENS = "Halvex-40R,0001,20220315,0930"
CMD_DATA = 0x5A
FINISHED_LINE = "is recorded; the program ends now"
PACKETS_PER_BLOCK = 19
BLOCK = 1024


def history(state):
    path = os.path.join(state, "brimlock", "history.jsonl")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def run(work, name, program, display_env, kill_display):
    folder = os.path.join(work, name)
    os.makedirs(folder)
    state = os.path.join(folder, "state")
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    traffic = os.path.join(folder, "traffic")
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": folder, "XDG_RUNTIME_DIR": runtime,
           "XDG_STATE_HOME": state, "BRIMLOCK_TEST_STATE_HOME": state, "BRIMLOCK_TEST_LENSES": LENS,
           "BRIMLOCK_TEST_TRAFFIC": traffic, "BRIMLOCK_TEST_LOCK_DIR": folder,
           "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8",
           "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/brimlock-test-bus",
           "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/brimlock-test-bus"}
    for key, value in os.environ.items():
        if key.endswith("SAN_OPTIONS"):
            env[key] = value
    env.update(display_env)
    err_path = os.path.join(folder, "stderr.log")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=err, cwd=folder)
    procs.append(proc)

    def err_text():
        with open(err_path, errors="replace") as f:
            return f.read()
    wait_for("the job's start in the history", lambda: any(e.get("event") == "started" for e in history(state)),
             timeout=30, proc=proc, log=err_path)
    time.sleep(0.3)
    if any(e.get("event") == "ended" for e in history(state)):
        fail(f"{name}: the job ended before the display was taken away: make the lens slower")
    killed_at = time.monotonic()
    kill_display()
    try:
        status = proc.wait(60)
    except subprocess.TimeoutExpired:
        fail(f"{name}: the program did not end after its display went\n{err_text()[-3000:]}")
    took = time.monotonic() - killed_at
    events = history(state)
    ended = [e.get("word") for e in events if e.get("event") == "ended"]
    said = err_text()
    if ended != ["ok"]:
        fail(f"{name}: the history does not say ended ok: {ended}\n{said[-3000:]}")
    if FINISHED_LINE not in said:
        fail(f"{name}: the program did not say that it finished the write first\n{said[-3000:]}")
    packets = "not recorded (_exit)"
    if os.path.exists(traffic):
        size = next(e.get("package_size") for e in events if e.get("event") == "started")
        expected = math.ceil(size / BLOCK) * PACKETS_PER_BLOCK
        with open(traffic) as f:
            sent = sum(1 for line in f if len(line.split()) >= 2 and int(line.split()[1], 16) == CMD_DATA)
        if sent != expected:
            fail(f"{name}: the lens got {sent} of {expected} data packets")
        packets = f"{sent} of {expected}"
    print(f"ok: {name}: display killed mid-write; the program ended {took:.2f} s later (status {status}), "
          f"the history says ended ok; data packets: {packets}", flush=True)


def with_sway(work, program):
    compositor = Compositor(work)
    env = compositor.client_env()
    del env["SWAYSOCK"]
    del env["PATH"]
    env["QT_QPA_PLATFORM"] = "wayland"
    run(work, "sway", program, env, lambda: compositor.proc.send_signal(signal.SIGKILL))


def with_xvfb(work, program):
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
                               "800x600x24"], pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    procs.append(server)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        fail("Xvfb gave no display number")
    run(work, "xvfb", program, {"DISPLAY": ":" + number, "QT_QPA_PLATFORM": "xcb"},
        lambda: server.send_signal(signal.SIGTERM))


def main():
    program = os.path.abspath(sys.argv[1])
    need_tools(["sway", "Xvfb"])
    work = tempfile.mkdtemp(prefix="brimlock-lost-display-", dir="/tmp")
    os.chmod(work, 0o755)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        with_sway(work, program)
        with_xvfb(work, program)
    finally:
        if os.environ.get("KEEP"):
            print(f"kept {work}")
        cleanup(work)


if __name__ == "__main__":
    main()
