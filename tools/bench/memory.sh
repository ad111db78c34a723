#!/usr/bin/env bash
# Memory and idle-polling benchmark. Starts the demo program (the real
# window with one simulated Halvex-40R lens) under Xvfb, answers the
# start-up question, and prints its resident memory three seconds after the
# main window shows, next to that of a bare Qt Widgets program that asks the
# same question and shows an empty window of the same size. The demo keeps
# its update history in a folder of the benchmark's own, measured once
# without a history and once with a full one (as many jobs as are kept),
# which the window reads at start. Each figure is the median of
# BRIMLOCK_MEMORY_RUNS starts (default 3): one start varies by some 150 KiB.
# Then it leaves the demo idle for 20 s and prints the CPU time the polling
# took.
#   tools/bench/memory.sh [build-dir]      (default: build)
# Needs: xvfb, xdotool (apt-get install xvfb xdotool).
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
idle_s=${BRIMLOCK_IDLE_SECONDS:-20}
runs=${BRIMLOCK_MEMORY_RUNS:-3}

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

# The median resident size in KiB of a program over $runs starts.
median_rss() {
    local i
    for ((i = 0; i < runs; i++)); do measure "$1" 0; done | sort -n | awk '{ rss[NR] = $1 } END { print rss[int((NR + 1) / 2)] }'
}

# A history of the given number of jobs, each one update as the window
# writes it.
write_history() {
    local file=$1 jobs=$2 i id sha
    sha=$(printf '%064d' 0)
    mkdir -p -m 700 "$(dirname "$file")"
    for ((i = 0; i < jobs; i++)); do
        id=$(printf '00000000-0000-4000-8000-%012d' "$i")
        printf '{"brimlock":"1.2","event":"started","job":"%s","lens_firmware":"202203150930","lens_product":"Halvex-40R","lens_serial":"0001","package_description":"Halvex-40R  V110  202307241440","package_product":"Halvex-40R","package_sha256":"%s","package_size":113136,"package_stamp":"202307241440","time":"2026-01-01T10:00:00.000Z"}\n' "$id" "$sha"
        printf '{"duration_ms":1542,"event":"ended","job":"%s","time":"2026-01-01T10:00:01.542Z","word":"ok"}\n' "$id"
        printf '{"event":"confirmed","job":"%s","lens_firmware":"202307241440","matches_package":true,"time":"2026-01-01T10:00:02.800Z"}\n' "$id"
    done >"$file"
    chmod 600 "$file"
}

export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d)}
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export XDG_STATE_HOME=$state/empty
bare_rss=$(median_rss "$bare")
demo_rss=$(median_rss "$build/tools/demo/brimlock-demo")
echo "memory: bare Qt window ${bare_rss} KiB, brimlock-demo ${demo_rss} KiB, difference $((demo_rss - bare_rss)) KiB"
full_jobs=$(sed -n 's/.*MAX_JOBS = \([0-9]*\);.*/\1/p' "$top/history/history_reader.h")
export XDG_STATE_HOME=$state/full
write_history "$XDG_STATE_HOME/brimlock-demo/history.jsonl" "${full_jobs:-500}"
full_rss=$(median_rss "$build/tools/demo/brimlock-demo")
echo "memory: with a history of ${full_jobs:-500} jobs ($(stat -c %s "$XDG_STATE_HOME/brimlock-demo/history.jsonl") bytes), brimlock-demo ${full_rss} KiB, difference $((full_rss - bare_rss)) KiB"
export XDG_STATE_HOME=$state/empty
read -r _ demo_ns < <(measure "$build/tools/demo/brimlock-demo" "$idle_s")
awk -v ns="$demo_ns" -v s="$idle_s" \
    'BEGIN { printf "idle: %.1f ms of CPU in %d s with the lens plugged = %.3f%% of one core\n", ns / 1e6, s, 100 * ns / 1e9 / s }'
