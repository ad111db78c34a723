#!/usr/bin/env bash
# Memory and idle-polling benchmark. Starts the demo program (the real
# window with one simulated Halvex-40R lens) under Xvfb, answers the
# start-up question, and prints its resident memory three seconds after the
# main window shows, next to that of a bare Qt Widgets program that asks the
# same question and shows an empty window of the same size. Then it leaves
# the demo idle for 20 s and prints the CPU time the polling took.
#   tools/bench/memory.sh [build-dir]      (default: build)
# Needs: xvfb, xdotool (apt-get install xvfb xdotool).
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
idle_s=${BRIMLOCK_IDLE_SECONDS:-20}

for tool in xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install xvfb xdotool" >&2; exit 1; }
done

cmake -S "$top" -B "$build" >/dev/null
cmake --build "$build" -j2 --target brimlock-demo >/dev/null
bare=$build/tools/bench/bare-window
mkdir -p "$(dirname "$bare")"
# shellcheck disable=SC2046
g++ -O2 -fPIC -I"$top/app" "$top/tools/bench/bare_window.cpp" -o "$bare" \
    $(pkg-config --cflags --libs Qt6Widgets)

# Inside the X server: start a program, say Yes to its question, wait until
# the main window is up, let it settle, then print "rss_kib cpu_ticks".
measure() {
    xvfb-run -a -s "-screen 0 800x600x24" bash -c '
        set -u
        "$1" & pid=$!
        # The question box is the first window to show; Return says Yes.
        box=$(xdotool search --sync --onlyvisible --pid $pid --name "" | head -1)
        xdotool windowfocus --sync "$box" key Return
        # The main window is the one of the window size once the box is gone.
        for _ in $(seq 100); do
            main=$(xdotool search --onlyvisible --pid $pid --name "" 2>/dev/null | head -1 || true)
            [ -n "$main" ] && [ "$main" != "$box" ] && break
            sleep 0.1
        done
        sleep 3
        rss=$(awk "/^VmRSS/ {print \$2}" /proc/$pid/status)
        # CPU time in ns of every thread of the program.
        ticks() { cat /proc/$pid/task/*/schedstat | awk "{n += \$1} END {printf \"%d\", n}"; }
        t0=$(ticks); sleep "$2"; t1=$(ticks)
        echo "$rss $((t1 - t0))"
        kill $pid; wait $pid 2>/dev/null || true' _ "$@"
}

export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
read -r bare_rss _ < <(measure "$bare" 0)
read -r demo_rss demo_ns < <(measure "$build/tools/demo/brimlock-demo" "$idle_s")
echo "memory: bare Qt window ${bare_rss} KiB, brimlock-demo ${demo_rss} KiB, difference $((demo_rss - bare_rss)) KiB"
awk -v ns="$demo_ns" -v s="$idle_s" \
    'BEGIN { printf "idle: %.1f ms of CPU in %d s with the lens plugged = %.3f%% of one core\n", ns / 1e6, s, 100 * ns / 1e9 / s }'
