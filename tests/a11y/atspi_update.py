#!/usr/bin/python3
"""A whole update through the real accessibility bus, with the keyboard only.

Runs the program (the demo build, with its simulated lens) under an X server
and a private D-Bus session that run_atspi.sh provides, reads its window
through AT-SPI as a screen reader does, and drives it with key presses:
Return answers the start-up question, Tab walks About, the link and Update,
Shift+Tab goes back to Update, Space starts the update, Space opens About and Escape closes it. It checks
that the result line's outcome reaches the bus as an announcement that a
screen reader speaks without focus, and prints the tree it saw.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM = sys.argv[1]
TIMEOUT = 30.0
events = []


def pump(seconds=0.0):
    """Lets the bus deliver events for a while."""
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while True:
        while ctx.pending():
            ctx.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def wait_for(what, test, timeout=TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump(0.05)
        found = test()
        if found:
            return found
    sys.exit(f"FAIL: waited {timeout:.0f} s for {what}")


def walk(obj, depth=0):
    if obj is None:
        return
    yield obj, depth
    for i in range(obj.childCount):
        yield from walk(obj.getChildAtIndex(i), depth + 1)


def find(app, role=None, name=None, showing=True):
    for obj, _ in walk(app):
        try:
            if role is not None and obj.getRoleName() != role:
                continue
            if name is not None and obj.name != name:
                continue
            if showing and not obj.getState().contains(pyatspi.STATE_SHOWING):
                continue
            return obj
        except Exception:  # objects may go away while the tree is read
            continue
    return None


def focused(app):
    for obj, _ in walk(app):
        try:
            if obj.getState().contains(pyatspi.STATE_FOCUSED):
                return obj
        except Exception:
            continue
    return None


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)
    pump(0.3)


def focus_window(title):
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", title],
                         check=True, capture_output=True, text=True).stdout.split()[-1]
    subprocess.run(["xdotool", "windowfocus", "--sync", wid], check=True)
    pump(0.3)


def dump(app):
    for obj, depth in walk(app):
        try:
            if obj.getState().contains(pyatspi.STATE_SHOWING):
                print(f"tree: {'  ' * depth}{obj.getRoleName()}: {obj.name!r}")
        except Exception:
            continue


def on_event(event):
    try:
        events.append((event.type, event.source.getRoleName(), event.source.name, str(event.any_data)))
    except Exception:
        pass


def main():
    for kind in ("object:property-change:accessible-name", "object:text-changed",
                 "object:state-changed:showing", "object:announcement", "object:focus"):
        pyatspi.Registry.registerEventListener(on_event, kind)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([PROGRAM], env=env)
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        name = os.path.basename(PROGRAM)
        app = wait_for("the program on the bus",
                       lambda: next((a for a in desktop if a is not None and a.name == name), None))

        wait_for("the start-up question", lambda: find(app, name="Halvex-40 FM Updater "))
        focus_window("Halvex")
        key("Return")

        wait_for("the lens line", lambda: find(app, name="Halvex-40R 202203150930"))
        focus_window("Halvex")
        print("tree before the update:")
        dump(app)

        order = [wait_for("keyboard focus", lambda: focused(app)).name]
        for _ in range(3):
            key("Tab")
            order.append(focused(app).name)
        print("tab order:", order)
        # The lens was plugged in before the start: Update comes on only at
        # a polling step after the window shows, so the first focus is About.
        if order != ["About", "www.vordane.com", "Update", "About"]:
            sys.exit(f"FAIL: tab order {order}")
        key("shift+Tab")
        if focused(app).name != "Update":
            sys.exit("FAIL: Shift+Tab from About did not reach Update: " + focused(app).name)

        events.clear()
        key("space")
        wait_for("the outcome", lambda: find(app, name="Updated successfully"), timeout=60)
        pump(1.5)
        spoken = [e for e in events if "Updated successfully" in (e[2] + e[3])]
        print("events carrying the outcome:", spoken)
        # A notification that shows, or an announcement: what a reader
        # speaks without focus.
        if not any(e[:2] == ("object:state-changed:showing", "notification") or e[0] == "object:announcement"
                   for e in spoken):
            sys.exit("FAIL: the outcome reached the bus only as " + repr(spoken))

        for _ in range(3):
            if focused(app).name == "About":
                break
            key("Tab")
        if focused(app).name != "About":
            sys.exit("FAIL: Tab after the update did not reach About: " + focused(app).name)
        key("space")
        about = wait_for("About", lambda: find(app, name="About", role="dialog"))
        key("Escape")
        wait_for("About to close", lambda: not about.getState().contains(pyatspi.STATE_SHOWING))
        print("PASS: a whole update by keyboard, its outcome announced on the bus")
    finally:
        program.terminate()
        program.wait(10)


if __name__ == "__main__":
    main()
