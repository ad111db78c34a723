#!/usr/bin/python3
"""A whole update as a blind user makes it: keys only, judged by what Orca says.

Runs under the X server and private D-Bus session that run_orca.sh gives it.
Starts openbox (without a window manager the window never gets keyboard
focus), then Orca with its debug log, then PROGRAM, and drives them with key
presses alone: Return answers the start-up question, Tab walks to Update,
Space starts the update. Every check reads Orca's "SPEECH OUTPUT" lines, so
what passes is what a user hears, in the program's language (from LANG).

    orca_update.py PROGRAM success|failure
"""
import os
import pty
import re
import subprocess
import sys
import threading
import time

PROGRAM, EXPECT = sys.argv[1], sys.argv[2]
WORK = os.environ["BRIMLOCK_A11Y_WORK"]
LOG = os.path.join(WORK, "orca-debug.log")
CHINESE = os.environ.get("LANG", "").startswith("zh")

TEXTS = {
    False: {"update": "Update", "about": "About", "updating": "Updating",
            "success": "Updated successfully", "failure": "Updated failed",
            "progress": "Update progress", "finishing": "The lens is finishing",
            "unplug": "you may unplug it now", "unblocked": "stay logged in until the update has finished"},
    True: {"update": "更新(U)", "about": "关于(A)", "updating": "升级中",
           "success": "升级完成", "failure": "升级失败", "progress": "更新进度",
           "finishing": "镜头正在完成更新", "unplug": "现在可以断开连接", "unblocked": "请在更新完成前保持登录"},
}[CHINESE]
LENS_BEFORE = "Halvex-40R 202203150930"
LENS_AFTER = "Halvex-40R 202307241440"
LINK = "www.vordane.com"
# A role name alone: what a reader says for an object with nothing in it.
# Orca 43 says a notification as one sentence ("notification Updating."),
# Orca 48 says the role and then the text ("notification", "Updating").
ROLE = re.compile(r"^\s*(notification|通知|alert|警告)\s*([.。]?)\s*$")


def fail(why):
    print(f"FAIL: {why}")
    print("what Orca said:")
    for line in speech():
        print(f"  {line!r}")
    sys.exit(1)


def speech():
    """Every utterance in Orca's log so far, keys echoed too."""
    try:
        with open(LOG, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    # An utterance can span lines; it ends at its closing quote and the
    # voice (with a space before it from Orca 48 on, and for a key's echo).
    return re.findall(r"SPEECH OUTPUT: '(.*?)' ?\{", text, re.S)


def wait_said(what, test, timeout=30.0, since=0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        lines = speech()[since:]
        if any(test(s) for s in lines):
            return
        time.sleep(0.1)
    fail(f"waited {timeout:.0f} s for Orca to say {what}")


def settle(quiet=1.0, timeout=15.0):
    """Waits until Orca has said nothing new for `quiet` seconds."""
    end = time.monotonic() + timeout
    count, since = len(speech()), time.monotonic()
    while time.monotonic() < end:
        time.sleep(0.1)
        now = len(speech())
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return


def key(name):
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def start_orca():
    subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # No synthesizer: Orca's speech service is not started (a bare one can
    # hang at start), and Orca logs each utterance all the same.
    env = dict(os.environ, SPEECHD_CMD="/bin/false")
    # Orca writes its debug log through a buffer that a file fills only
    # now and then; a terminal gets every line as it is written.
    master, slave = pty.openpty()
    orca = subprocess.Popen(["orca", "--replace", "--debug-file=/dev/stdout"], env=env,
                            stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    threading.Thread(target=copy_log, args=(master,), daemon=True).start()
    end = time.monotonic() + 60
    while time.monotonic() < end:
        if orca.poll() is not None:
            fail(f"Orca ended at start with status {orca.returncode}")
        if speech():
            return orca
        time.sleep(0.2)
    fail("Orca did not speak within 60 s of its start")


def copy_log(master):
    with open(LOG, "wb", buffering=0) as log:
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                return
            if not chunk:
                return
            log.write(chunk.replace(b"\r\n", b"\n"))


def main():
    orca = start_orca()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([PROGRAM], env=env)
    try:
        run_update()
    finally:
        program.terminate()
        program.wait(10)
        orca.terminate()


def run_update():
    wait_said("the start-up question", lambda s: s.startswith("alert") or s.startswith("警告"))
    started = len(speech())
    key("Return")
    wait_said("the lens", lambda s: LENS_BEFORE in s, since=started)

    # Tab to Update; the link on the way must be called a link.
    walked = len(speech())
    # Each Tab waits until Orca has said the control it reaches and then
    # nothing more for a moment: on a busy machine what it says comes well
    # after the key's own echo, and lines from before the walk may still
    # come, so only the last thing said tells where the focus is.
    settle()
    for _ in range(4):
        before = len(speech())
        key("Tab")
        wait_said("the next control", lambda s: s.strip() != "tab", timeout=15, since=before)
        settle()
        said = [s for s in speech()[walked:] if s.strip() != "tab"]
        if said and said[-1].startswith(TEXTS["update"] + " "):
            break
    else:
        fail("Tab never reached Update")
    link = [s for s in speech()[walked:] if LINK in s]
    if link and not any(re.search(r"\b(link|链接)\b", s) for s in link):
        fail(f"the link was not called a link: {link}")

    job = len(speech())
    key("space")
    outcome = TEXTS["success" if EXPECT == "success" else "failure"]
    wait_said(outcome, lambda s: outcome in s, timeout=60, since=job)
    if EXPECT == "success":
        wait_said("the lens with its new firmware", lambda s: LENS_AFTER in s, timeout=15, since=job)
        wait_said("that the lens may be unplugged", lambda s: TEXTS["unplug"] in s, timeout=15, since=job)
    time.sleep(2)
    check_job(speech()[job:], outcome)
    check_nothing_bare(speech())
    print("PASS: Orca said, in order:")
    for line in speech():
        print(f"  {line!r}")


def check_job(said, outcome):
    updating = [s for s in said if TEXTS["updating"] in s]
    if len(updating) != 1:
        fail(f"'{TEXTS['updating']}' said {len(updating)} times, not once")
    outcomes = [s for s in said if outcome in s]
    if len(outcomes) != 1:
        fail(f"the outcome said {len(outcomes)} times, not once")
    if EXPECT == "success":
        for line in ("finishing", "unplug"):
            if len([s for s in said if TEXTS[line] in s]) != 1:
                fail(f"'{TEXTS[line]}' not said once")
        # The session's portal refuses the logout lock (its GTK back-end).
        if not any(TEXTS["unblocked"] in s for s in said):
            fail("the line that logout is not blocked was not said")
    if any(LINK in s for s in said):
        fail("the focus went to the link during the update")
    # A job that fails at once may end before Orca comes to the focus.
    if EXPECT == "success" and not any(TEXTS["progress"] in s for s in said):
        fail("the focus did not go to the progress bar during the update")
    first_back = next((i for i, s in enumerate(said) if s.startswith((TEXTS["update"] + " ", TEXTS["about"] + " "))),
                      None)
    if first_back is None:
        fail("the focus did not come back to Update or About after the update")


def check_nothing_bare(said):
    bare = []
    for i, s in enumerate(said):
        role = ROLE.match(s)
        if not role:
            continue
        text_follows = i + 1 < len(said) and said[i + 1].strip() and not ROLE.match(said[i + 1])
        if role.group(2) or not text_follows:
            bare.append(s)
    if bare:
        fail(f"a role said with no text: {bare}")


if __name__ == "__main__":
    main()
