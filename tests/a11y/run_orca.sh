#!/usr/bin/env bash
# Runs orca_update.py against PROGRAM under Xvfb in a private D-Bus session
# with its own accessibility bus, in fresh home, state and runtime folders,
# so that Orca starts with its default settings (private_session.sh).
#   run_orca.sh PROGRAM LOCALE success|failure
# failure: the demo lens garbles its answer to block 3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run dbus-run-session xdotool openbox orca; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (tools/install-deps.sh test installs it)"; exit 1; }
done
. "$here/private_session.sh"
export HOME=$work XDG_CONFIG_HOME=$work/config XDG_CACHE_HOME=$work/cache BRIMLOCK_A11Y_WORK=$work \
       LANG=$2 LANGUAGE=
[ "$3" = failure ] && export BRIMLOCK_DEMO_FAIL_BLOCK=3
status=0
xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- \
    /usr/bin/python3 "$here/orca_update.py" "$1" "$3" || status=$?
# The whole log on failure: what Orca did with each event.
[ "$status" -eq 0 ] || grep -E 'SPEECH OUTPUT|BRAILLE LINE|flood|EXCEPTION|Traceback' "$work/orca-debug.log" | tail -200 || true
exit "$status"
