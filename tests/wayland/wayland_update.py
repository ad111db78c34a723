#!/usr/bin/python3
"""The program under a real Wayland compositor, as a GNOME user meets it.

Starts sway headless (as the user "nobody" when run as root: sway refuses
root), then PROGRAM (the demo, which carries the simulated lens) with Qt left
to choose its platform (no QT_QPA_PLATFORM, no DISPLAY, WAYLAND_DISPLAY set)
and GNOME named, in a private session bus where the real xdg-desktop-portal
is activated with its GTK back-end, and drives it with key presses through
the compositor (wtype):

  no lens:  Return at the question opens the window, whose app_id is the
            menu entry's name; Space on Update (the first focus) shows
            "DEVICE NOT FOUND!" as the window's child (set_parent in
            WAYLAND_DEBUG), Return closes it;
  the lens: Return, Shift+Tab from About to Update, Space: the lens is
            written and confirmed (the update history says so); the portal
            refuses the logout lock (response 2, as its GTK back-end does
            outside a GNOME session): nothing is closed for it and stderr
            says once that logout is not blocked.

    wayland_update.py PROGRAM
    wayland_update.py PROGRAM --screenshot FILE --scale N   (LANG from env)
Fails, never skips, when a tool is missing or the compositor cannot start.
"""
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

APP_ID = "com.vordane.brimlock"
CHINESE = os.environ.get("LANG", "").startswith("zh")
TITLE = "Halvex-40 更新程序" if CHINESE else "Halvex-40 FM Updater "
REFUSED_LINE = "logout is not blocked during this update"
PORTAL = "/usr/libexec/xdg-desktop-portal"
PORTAL_GTK = "/usr/libexec/xdg-desktop-portal-gtk"

procs = []


def fail(why):
    print(f"FAIL: {why}", flush=True)
    sys.exit(1)


def need_tools(names):
    for name in names:
        if (os.path.isabs(name) and not os.access(name, os.X_OK)) or \
                (not os.path.isabs(name) and shutil.which(name) is None):
            fail(f"{name} is missing (tools/install-deps.sh test installs it)")


def own_lines(text):
    """A log without the WAYLAND_DEBUG lines in it."""
    return "\n".join(l for l in text.splitlines() if not re.match(r"\[\s*\d+\.\d+\]", l))


def wait_for(what, test, timeout=15.0, proc=None, log=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = test()
        if value:
            return value
        if proc is not None and proc.poll() is not None:
            tail = own_lines(open(log, errors="replace").read())[-3000:] if log else ""
            fail(f"waited for {what}, but the process ended with status {proc.returncode}\n{tail}")
        time.sleep(0.05)
    fail(f"waited {timeout:.0f} s for {what}")


class Compositor:
    """sway on the headless back-end, as an unprivileged user."""

    def __init__(self, work, scale=1):
        self.work = work
        uid, gid = os.getuid(), os.getgid()
        if uid == 0:
            nobody = pwd.getpwnam("nobody")
            uid, gid = nobody.pw_uid, nobody.pw_gid
        self.runtime = os.path.join(work, "sway-runtime")
        home = os.path.join(work, "sway-home")
        for d in (self.runtime, home):
            os.mkdir(d, 0o700)
            os.chown(d, uid, gid)
        config = os.path.join(work, "sway.conf")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 resolution {800 * scale}x{600 * scale} scale {scale}\n")
            f.write("default_border normal\n")
        os.chmod(config, 0o644)
        self.log = os.path.join(work, "sway.log")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
               "XDG_RUNTIME_DIR": self.runtime, "WLR_BACKENDS": "headless",
               "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        kwargs = {}
        if os.getuid() == 0:
            kwargs = {"user": uid, "group": gid, "extra_groups": []}
        with open(self.log, "w") as out:
            self.proc = subprocess.Popen(["sway", "-c", config], env=env, stdout=out,
                                         stderr=subprocess.STDOUT, cwd=home, **kwargs)
        procs.append(self.proc)

        def sockets():
            names = os.listdir(self.runtime)
            way = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
            ipc = [n for n in names if n.startswith("sway-ipc.")]
            return (way[0], ipc[0]) if way and ipc else None
        way, ipc = wait_for("sway to start (its log follows if it ends)", sockets, proc=self.proc, log=self.log)
        self.display = os.path.join(self.runtime, way)
        self.ipc = os.path.join(self.runtime, ipc)
        # A keyboard for the seat from the start: Qt asks for the keyboard
        # only when the seat has one, and a key from a short-lived virtual
        # keyboard would arrive before Qt has it.
        self.keyboard = subprocess.Popen(["wtype", "-s", "600000"], env=self.client_env())
        procs.append(self.keyboard)
        time.sleep(0.3)

    def client_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "WAYLAND_DISPLAY": self.display,
                "SWAYSOCK": self.ipc}

    def views(self):
        """Every window as (con id, app_id, title, rect, focused)."""
        out = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], env=self.client_env(),
                             capture_output=True, text=True)
        if out.returncode != 0:
            return []
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid"):
                found.append((node["id"], node.get("app_id"), node.get("name"), node.get("rect"),
                              node.get("focused")))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(out.stdout))
        return found

    def keys(self, *args):
        subprocess.run(["wtype", *args], env=self.client_env(), check=True)

    def close(self, con_id):
        subprocess.run(["swaymsg", f"[con_id={con_id}]", "kill"], env=self.client_env(),
                       capture_output=True, check=True)


class Program:
    """PROGRAM in fresh folders of its own, on a private session bus."""

    def __init__(self, work, name, compositor, program, extra_env):
        self.dir = os.path.join(work, name)
        os.mkdir(self.dir)
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.runtime = runtime
        data = os.path.join(self.dir, "data")
        services = os.path.join(data, "dbus-1", "services")
        os.makedirs(services)
        # The document portal would FUSE-mount runtime/doc, which outlasts
        # the test: a stand-in takes its name (the session bus looks in
        # XDG_DATA_HOME first).
        stand_in = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui", "documents_portal.py")
        bus_address = "unix:path=" + os.path.join(self.dir, "bus")
        with open(os.path.join(services, "org.freedesktop.portal.Documents.service"), "w") as f:
            f.write("[D-BUS Service]\nName=org.freedesktop.portal.Documents\n"
                    f"Exec=/usr/bin/env DBUS_SESSION_BUS_ADDRESS={bus_address} "
                    f"/usr/bin/python3 -m dbusmock --template {stand_in}\n")
        config = os.path.join(self.dir, "config")
        os.makedirs(os.path.join(config, "xdg-desktop-portal"))
        # The GTK back-end for every portal, on releases that read this file.
        with open(os.path.join(config, "xdg-desktop-portal", "portals.conf"), "w") as f:
            f.write("[preferred]\ndefault=gtk\n")
        env = compositor.client_env()
        del env["SWAYSOCK"]
        env.update({"HOME": self.dir, "XDG_RUNTIME_DIR": runtime, "XDG_DATA_HOME": data,
                    "XDG_CONFIG_HOME": config, "XDG_CACHE_HOME": os.path.join(self.dir, "cache"),
                    "XDG_STATE_HOME": os.path.join(self.dir, "state"), "XDG_CURRENT_DESKTOP": "GNOME",
                    "XDG_SESSION_TYPE": "wayland", "LANG": os.environ.get("LANG", "en_US.UTF-8"),
                    "LC_ALL": os.environ.get("LC_ALL", os.environ.get("LANG", "en_US.UTF-8"))})
        add_sanitizer_options(env)
        if "G_MESSAGES_DEBUG" in os.environ:
            env["G_MESSAGES_DEBUG"] = os.environ["G_MESSAGES_DEBUG"]
        env.update(extra_env)
        self.env = env
        # The bus's log also takes what the services it starts say.
        with open(os.path.join(self.dir, "bus.log"), "w") as log:
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                         "--address=" + bus_address],
                                        env=env, stdout=subprocess.PIPE, stderr=log, text=True)
        procs.append(self.bus)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.stdout.readline().strip()
        self.monitor_log = os.path.join(self.dir, "bus-monitor.log")
        with open(self.monitor_log, "w") as out:
            self.monitor = subprocess.Popen(
                ["dbus-monitor", "--session", "type='signal',interface='org.freedesktop.portal.Request'",
                 "type='method_call',interface='org.freedesktop.portal.Request'",
                 "type='method_call',interface='org.freedesktop.portal.Inhibit'"],
                env=env, stdout=out, stderr=subprocess.STDOUT)
        procs.append(self.monitor)
        env["WAYLAND_DEBUG"] = "client"
        self.err = os.path.join(self.dir, "stderr.log")
        with open(self.err, "w") as err:
            self.proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=err,
                                         cwd=self.dir)
        procs.append(self.proc)

    def stderr(self):
        with open(self.err, errors="replace") as f:
            return f.read()

    def state_file(self):
        path = os.path.join(self.dir, "state", "brimlock-demo", "history.jsonl")
        try:
            with open(path) as f:
                return [json.loads(line) for line in f if line.strip()]
        except FileNotFoundError:
            return []


def add_sanitizer_options(env):
    """The sanitizers' options of the test's own, with what Qt's Wayland
    platform leaves at exit that is not ours (lsan.supp)."""
    for key, value in os.environ.items():
        if key.endswith("SAN_OPTIONS"):
            env[key] = value
    suppressions = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan.supp")
    env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), "suppressions=" + suppressions,
                                                 "fast_unwind_on_malloc=0"]))


def toplevels(wayland_debug):
    """Each xdg_toplevel the client made, in order: title, app_id, parent
    (the toplevel record it named), from WAYLAND_DEBUG=client lines."""
    # libwayland 1.23 (Debian 13) writes interface#id, earlier ones
    # interface@id.
    records, live = [], {}
    new = re.compile(r"-> xdg_surface[@#]\d+\.get_toplevel\(new id xdg_toplevel[@#](\d+)\)")
    req = re.compile(r"-> xdg_toplevel[@#](\d+)\.(set_title|set_app_id|set_parent)\((.*)\)\s*$")
    for line in wayland_debug.splitlines():
        m = new.search(line)
        if m:
            rec = {"title": None, "app_id": None, "parent": None}
            records.append(rec)
            live[m.group(1)] = rec
            continue
        m = req.search(line)
        if m and m.group(1) in live:
            rec, what, arg = live[m.group(1)], m.group(2), m.group(3)
            if what == "set_parent":
                p = re.fullmatch(r"xdg_toplevel[@#](\d+)", arg)
                rec["parent"] = live.get(p.group(1)) if p else None
            else:
                rec[what[4:]] = json.loads(arg)
    return records


def start_window(compositor, program):
    """Return at the question; the window that then shows, as a view."""
    question = wait_for("the start question", lambda: [v for v in compositor.views() if v[2] == TITLE],
                        proc=program.proc, log=program.err)[0]
    if question[1] != APP_ID:
        fail(f"the question's app_id is {question[1]!r}, not {APP_ID!r}")
    wait_for("the question to have the focus", lambda: any(v[0] == question[0] and v[4] for v in compositor.views()))
    compositor.keys("-k", "Return")
    window = wait_for("the window after Return at the question",
                      lambda: [v for v in compositor.views() if v[2] == TITLE and v[0] != question[0]],
                      proc=program.proc, log=program.err)[0]
    if any(v[0] == question[0] for v in compositor.views()):
        fail("the question stayed after Return")
    if window[1] != APP_ID:
        fail(f"the window's app_id is {window[1]!r}, not the menu entry's {APP_ID!r}")
    wait_for("the window to have the focus", lambda: any(v[0] == window[0] and v[4] for v in compositor.views()))
    return window


def end_program(compositor, program, window):
    compositor.close(window[0])
    closed = time.monotonic()
    try:
        status = program.proc.wait(20)
    except subprocess.TimeoutExpired:
        # Seen once on a loaded two-core machine: where it waits goes to the
        # log, and a late end is told; one that never comes fails.
        if shutil.which("gdb"):
            trace = subprocess.run(["gdb", "-p", str(program.proc.pid), "-batch", "-ex", "thread apply all bt"],
                                   capture_output=True, text=True, timeout=60)
            print("the program 20 s after its window was closed:\n" + trace.stdout[-6000:], flush=True)
        try:
            status = program.proc.wait(40)
        except subprocess.TimeoutExpired:
            fail("the program did not end when its window was closed")
        print(f"SLOW: the program ended {time.monotonic() - closed:.1f} s after its window was closed", flush=True)
    if status != 0:
        fail(f"the program ended with status {status}\n{own_lines(program.stderr())[-3000:]}")


def no_lens_box_is_the_windows_child(work, compositor, program_path):
    program = Program(work, "no-lens", compositor, program_path, {"BRIMLOCK_DEMO_NO_LENS": "1"})
    window = start_window(compositor, program)
    # No lens: Update is on and has the first focus.
    compositor.keys("-k", "space")
    box = wait_for('the "DEVICE NOT FOUND!" box', lambda: [v for v in compositor.views() if v[2] == "Warning"],
                   proc=program.proc, log=program.err)[0]
    tops = toplevels(program.stderr())
    warnings = [t for t in tops if t["title"] == "Warning"]
    if len(warnings) != 1:
        fail(f"expected one Warning toplevel, saw {tops}")
    parent = warnings[0]["parent"]
    if parent is None or parent["title"] != TITLE or parent["app_id"] != APP_ID:
        fail(f"the Warning box is not the window's child (set_parent): {warnings[0]}")
    compositor.keys("-k", "Return")
    wait_for("the box to close on Return", lambda: not any(v[0] == box[0] for v in compositor.views()))
    end_program(compositor, program, window)
    print("ok: no lens: Return opened the window, app_id %s, the Warning box set_parent to it" % APP_ID)


def keyboard_update_with_refusing_portal(work, compositor, program_path):
    program = Program(work, "update", compositor, program_path, {})
    window = start_window(compositor, program)
    # A desktop starts its portal at login: here it is started before the
    # update, so that its answer comes while the lens is written.
    started = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=30000",
                              "--dest=org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.portal.Inhibit",
                              "string:version"], env=program.env, capture_output=True, text=True)
    if started.returncode != 0:
        fail("the desktop portal did not start: " + started.stderr)
    # The lens is read at the first polling steps; until then Update is off
    # and the focus is on About. Shift+Tab goes back to Update.
    time.sleep(1.0)
    compositor.keys("-M", "shift", "-k", "Tab", "-m", "shift")
    time.sleep(0.2)
    compositor.keys("-k", "space")

    def confirmed():
        events = program.state_file()
        return [e for e in events if e.get("event") == "confirmed"]
    confirmation = wait_for("the update history to confirm the lens", confirmed, timeout=30,
                            proc=program.proc, log=program.err)
    if not confirmation[0].get("matches_package"):
        fail(f"the lens does not hold the package's firmware: {confirmation}")
    ended = [e for e in program.state_file() if e.get("event") == "ended"]
    if [e.get("word") for e in ended] != ["ok"]:
        fail(f"the job did not end ok: {ended}")
    time.sleep(0.3)
    with open(program.monitor_log, errors="replace") as f:
        bus = f.read()
    with open(os.path.join(program.dir, "bus.log"), errors="replace") as f:
        services = f.read()
    seen = f"\nthe portal's calls and signals:\n{bus[-3000:]}\nwhat the bus's services said:\n{services[-3000:]}"
    if "member=Inhibit" not in bus:
        fail("the Inhibit call never reached the bus" + seen)
    refusal = re.search(r"member=Response\s*\n\s*uint32 (\d+)", bus)
    if refusal is None or refusal.group(1) == "0":
        fail("the real portal did not refuse the logout lock (no Response 1 or 2)" + seen)
    if "member=Close" in bus:
        fail("a Close was sent for a refused request" + seen)
    err = program.stderr()
    if err.count(REFUSED_LINE) != 1:
        fail(f'stderr says "{REFUSED_LINE}" {err.count(REFUSED_LINE)} times, not once:\n'
             + "\n".join(l for l in err.splitlines() if "brimlock" in l) + seen)
    end_program(compositor, program, window)
    print(f"ok: keys only: the lens was written and confirmed; the portal answered {refusal.group(1)}, "
          "nothing was closed, stderr said so once")


def screenshot(work, compositor, program_path, path):
    program = Program(work, "shot", compositor, program_path, {})
    window = start_window(compositor, program)
    time.sleep(1.5)
    # The window with the frame sway draws: its title bar above, its
    # border around.
    out = subprocess.run(["swaymsg", "-t", "get_tree", "-r"], env=compositor.client_env(), capture_output=True,
                         text=True, check=True).stdout
    frame = []

    def find(node):
        if node.get("id") == window[0]:
            r, d = node["rect"], node["deco_rect"]
            frame.append(f"{r['x']},{d['y']} {r['width']}x{r['height'] + d['height']}")
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            find(child)
    find(json.loads(out))
    subprocess.run(["grim", "-g", frame[0], path], env=compositor.client_env(), check=True)
    end_program(compositor, program, window)
    print(path)


def cleanup(work):
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
    # A document portal that started all the same leaves its FUSE mount.
    for root, dirs, _ in os.walk(work):
        for d in dirs:
            path = os.path.join(root, d)
            if d == "doc" and os.path.ismount(path):
                subprocess.run(["fusermount3", "-u", "-z", path], capture_output=True)
    if not os.environ.get("KEEP"):
        shutil.rmtree(work, ignore_errors=True)


def main():
    program_path = os.path.abspath(sys.argv[1])
    shot = sys.argv[sys.argv.index("--screenshot") + 1] if "--screenshot" in sys.argv else None
    scale = int(sys.argv[sys.argv.index("--scale") + 1]) if "--scale" in sys.argv else 1
    tools = ["sway", "swaymsg", "wtype"]
    tools += ["grim"] if shot else ["dbus-daemon", "dbus-monitor", "dbus-send", PORTAL, PORTAL_GTK]
    need_tools(tools)
    # Under /tmp, which the compositor's user can reach whatever TMPDIR is.
    work = tempfile.mkdtemp(prefix="brimlock-wayland-", dir="/tmp")
    os.chmod(work, 0o755)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        compositor = Compositor(work, scale)
        if shot:
            screenshot(work, compositor, program_path, os.path.abspath(shot))
            return
        started = time.monotonic()
        no_lens_box_is_the_windows_child(work, compositor, program_path)
        keyboard_update_with_refusing_portal(work, compositor, program_path)
        print(f"ok: {time.monotonic() - started:.1f} s")
    finally:
        if os.environ.get("KEEP"):
            print(f"kept {work}")
        cleanup(work)


if __name__ == "__main__":
    main()
