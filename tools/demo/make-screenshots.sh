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

# The window under Plasma 6 (kwin on Wayland, KDE's platform theme, Breeze,
# Noto Sans 10), light and dark, where Plasma 6 is installed (Debian 13:
# kwin-wayland plasma-integration breeze fonts-noto-core). A Wayland client
# grabs its own contents: the pictures have no frame.
if command -v kwin_wayland >/dev/null && [ -e /usr/share/color-schemes/BreezeDark.colors ]; then
    runtime=$(mktemp -d) light=$(mktemp -d) dark=$(mktemp -d)
    cp /usr/share/color-schemes/BreezeDark.colors "$dark/kdeglobals"
    XDG_RUNTIME_DIR=$runtime kwin_wayland --virtual --no-lockscreen --no-global-shortcuts \
        --socket brimlock-shots >/dev/null 2>&1 & kwin=$!
    for _ in $(seq 100); do [ -S "$runtime/brimlock-shots" ] && break; sleep 0.1; done
    for lang in en zh; do
        locale=en_US.UTF-8
        [ "$lang" = zh ] && locale=zh_CN.UTF-8
        for scheme in light dark; do
            config=$light
            [ "$scheme" = dark ] && config=$dark
            env LANG=$locale LC_ALL=$locale XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$config" \
                WAYLAND_DISPLAY=brimlock-shots QT_QPA_PLATFORM=wayland QT_QPA_PLATFORMTHEME=kde \
                XDG_CURRENT_DESKTOP=KDE "$shots" "$out" "plasma-$scheme-$lang" --about
        done
    done
    kill $kwin; wait $kwin 2>/dev/null || true
    rm -rf "$runtime" "$light" "$dark"
fi
