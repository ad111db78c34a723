#!/usr/bin/env bash
# Runs atspi_update.py against PROGRAM under Xvfb in a private D-Bus session
# with its own accessibility bus, in fresh state and runtime folders
# (private_session.sh).
#   run_atspi.sh PROGRAM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in xvfb-run dbus-run-session xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }
. "$here/private_session.sh"
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
# Not exec'd: the folders go when it ends.
xvfb-run -a -s "-screen 0 800x600x24" dbus-run-session -- /usr/bin/python3 "$here/atspi_update.py" "$1"
