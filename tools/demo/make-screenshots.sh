#!/usr/bin/env bash
# Regenerates docs/screenshots/*.png: the real main window with the demo
# lens on a virtual X display, with a window manager for the frames.
# Needs: xvfb (xvfb-run), openbox, fonts-noto-cjk (Chinese texts).
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
out=$top/docs/screenshots

for tool in xvfb-run openbox; do
    command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install xvfb openbox fonts-noto-cjk" >&2; exit 1; }
done

cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j2 --target brimlock-screenshots
shots=$build/tools/demo/brimlock-screenshots
mkdir -p "$out"

# One X server per language, so each run starts with a fresh window manager.
run() {
    local lang=$1; shift
    xvfb-run -a -s "-screen 0 640x480x24" bash -c '
        openbox >/dev/null 2>&1 & wm=$!
        sleep 1
        "$@"; rc=$?
        kill $wm
        exit $rc' _ env LANG="$lang" LC_ALL="$lang" QT_QPA_PLATFORM=xcb "$shots" "$@"
}

run en_US.UTF-8 "$out" en --flow
run zh_CN.UTF-8 "$out" zh
