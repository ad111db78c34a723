#!/usr/bin/python3
"""The outcome as a desktop notification, received by a real notification
server: mako, under a real Wayland compositor (sway, headless), on a private
session bus.

Runs PROGRAM (the program's own main with a user who presses Update and a
simulated lens, brimlock-pressing) twice:

  closed:    in English, the window is closed through the compositor during
             the update; it goes by itself after "Updated successfully",
             and the server shows that outcome with the lens, replaced,
             once the lens is back with its new firmware, by the same with
             "you may unplug it now";
  signalled: in Chinese, a lens that refuses block 31 and a SIGTERM held
             during the write; the window goes after the failure, and the
             server shows the failure with what it means, the lens's serial
             (markup in it) as text.

The notifications are read back from mako itself (its ListNotifications).

    notification.py PROGRAM
Fails, never skips, when sway, mako or dbus-daemon is missing.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wayland_update import (APP_ID, Compositor, add_sanitizer_options, cleanup, fail, need_tools, procs,  # noqa: E402
                            wait_for)

CASES = {
    "closed": {"lang": "en_US.UTF-8", "lens": "Halvex-40R,0001,20220315,0930",
               "summary": "Updated successfully",
               "body": "Halvex-40R, serial 0001\nThe lens has its new firmware: you may unplug it now."},
    # The serial is the lens's text: servers read the body as markup.
    "signalled": {"lang": "zh_CN.UTF-8", "lens": "Halvex-40R,<i>7</i>,20220315,0930,fail_block=30",
                  "summary": "升级失败", "body": "Halvex-40R，序列号 &lt;i&gt;7&lt;/i&gt;\n镜头拒收第 31 块（共 111 块）。"},
}


def history(state):
    path = os.path.join(state, "brimlock", "history.jsonl")
    try:
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []


def start_server(work, compositor):
    """A private session bus with mako on it, shown on the compositor."""
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                            "--address=unix:path=" + os.path.join(work, "bus")],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(bus)
    address = bus.stdout.readline().strip()
    runtime = os.path.join(work, "mako-runtime")
    os.mkdir(runtime, 0o700)
    env = dict(compositor.client_env(), DBUS_SESSION_BUS_ADDRESS=address, XDG_RUNTIME_DIR=runtime,
               HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
    del env["SWAYSOCK"]
    log = os.path.join(work, "mako.log")
    with open(log, "w") as out:
        mako = subprocess.Popen(["mako"], env=env, stdout=out, stderr=subprocess.STDOUT)
    procs.append(mako)
    session = dbus.bus.BusConnection(address)
    wait_for("mako on the bus", lambda: session.name_has_owner("org.freedesktop.Notifications"),
             proc=mako, log=log)
    return address, session


def shown(session):
    """What mako shows: (app name, icon, summary, body) for each."""
    mako = session.get_object("org.freedesktop.Notifications", "/fr/emersion/Mako")
    found = []
    for n in mako.ListNotifications(dbus_interface="fr.emersion.Mako"):
        found.append((str(n.get("app-name", "")), str(n.get("app-icon", "")), str(n.get("summary", "")),
                      str(n.get("body", ""))))
    return found


def dismiss_all(session):
    """Through the standard interface: mako's own names its call otherwise
    from one release to the next."""
    mako = session.get_object("org.freedesktop.Notifications", "/fr/emersion/Mako")
    server = session.get_object("org.freedesktop.Notifications", "/org/freedesktop/Notifications")
    for n in mako.ListNotifications(dbus_interface="fr.emersion.Mako"):
        server.CloseNotification(n["id"], dbus_interface="org.freedesktop.Notifications")
    wait_for("the server to close them", lambda: not shown(session), timeout=5)


def run(work, name, program, compositor, address, session):
    case = CASES[name]
    folder = os.path.join(work, name)
    os.makedirs(folder)
    state = os.path.join(folder, "state")
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(compositor.client_env(), HOME=folder, XDG_RUNTIME_DIR=runtime, XDG_STATE_HOME=state,
               BRIMLOCK_TEST_STATE_HOME=state, BRIMLOCK_TEST_LENSES=case["lens"], BRIMLOCK_TEST_LOCK_DIR=folder,
               QT_QPA_PLATFORM="wayland", LANG=case["lang"], LC_ALL=case["lang"],
               DBUS_SESSION_BUS_ADDRESS=address,
               DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/brimlock-test-bus")
    del env["SWAYSOCK"]
    add_sanitizer_options(env)
    err = os.path.join(folder, "stderr.log")
    with open(err, "w") as out:
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=out, cwd=folder)
    procs.append(proc)
    wait_for("the job's start in the history", lambda: any(e.get("event") == "started" for e in history(state)),
             timeout=30, proc=proc, log=err)
    if any(e.get("event") == "ended" for e in history(state)):
        fail(f"{name}: the job ended before the test could act: make the lens slower")
    if shown(session):
        fail(f"{name}: a notification came during the update: {shown(session)}")
    if name == "closed":
        window = wait_for("the window", lambda: [v for v in compositor.views() if v[1] == APP_ID])[0]
        compositor.close(window[0])
    else:
        proc.send_signal(signal.SIGTERM)
    try:
        status = proc.wait(30)
    except subprocess.TimeoutExpired:
        fail(f"{name}: the window did not go after the outcome")
    if status != 0:
        fail(f"{name}: the program ended with status {status}")
    expected = ("Brimlock", APP_ID, case["summary"], case["body"])
    seen = wait_for("the notification on the server", lambda: shown(session), timeout=5)
    if seen != [expected]:
        fail(f"{name}: the server shows {seen}, not [{expected}]")
    print(f"ok: {name}: the server shows {seen[0]}", flush=True)
    dismiss_all(session)


def main():
    program = os.path.abspath(sys.argv[1])
    need_tools(["sway", "mako", "dbus-daemon"])
    work = tempfile.mkdtemp(prefix="brimlock-notification-", dir="/tmp")
    os.chmod(work, 0o755)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        compositor = Compositor(work)
        address, session = start_server(work, compositor)
        for name in CASES:
            run(work, name, program, compositor, address, session)
    finally:
        if os.environ.get("KEEP"):
            print(f"kept {work}")
        cleanup(work)


if __name__ == "__main__":
    main()
