#!/usr/bin/env bash
# Regenerates docs/screenshots/*.png: the real main window with the demo
# lens on a virtual X display, with a window manager for the frames.
# Needs: xvfb (xvfb-run), openbox, fonts-noto-cjk (Chinese texts), and for
# the Wayland pictures sway, wtype, grim and qt6-wayland.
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

# The window under a Wayland compositor (sway, headless) with GNOME named,
# at scale 1 and 2, taken with grim: the Wayland test's driver takes them.
# Needs: sway, wtype, grim, qt6-wayland.
cmake --build "$build" -j2 --target brimlock-demo
for lang in en zh; do
    locale=en_US.UTF-8
    [ "$lang" = zh ] && locale=zh_CN.UTF-8
    for scale in 1 2; do
        LANG=$locale LC_ALL=$locale /usr/bin/python3 "$top/tests/wayland/wayland_update.py" \
            "$build/tools/demo/brimlock-demo" --screenshot "$out/wayland-gnome-$lang-scale$scale.png" --scale "$scale"
    done
done
