#!/usr/bin/env bash
# Builds Brimlock and runs every test: the normal build (with the real USB
# HID stack tests in a QEMU guest and the .deb checks), the fuzz targets for
# a few seconds each, then the whole suite again built with AddressSanitizer
# and UndefinedBehaviorSanitizer, and the tests that run the worker thread
# under ThreadSanitizer.
#   test.sh              all of it
#   test.sh --normal     the normal build and its tests only
#   test.sh --area AREA  the normal build and the tests of one area: engine,
#                        history, terminal, window or desktop (ctest -L AREA)
#
# Most tests wait on the lens's prescribed pauses and timers rather than use
# a core, so a build's tests run beside the next build, several per core.
# Tests that must run alone (RUN_SERIAL: the screen reader's timing, the
# package's install) run at the end, with nothing else of this run going.
# BRIMLOCK_TEST_LOCK names a lock file that other runs share (CI's other
# Debian release): their builds and tests hold it shared, the tests that run
# alone hold it exclusively.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=all area=
case "${1:-}" in
    "") ;;
    --normal) mode=normal ;;
    --area)
        mode=area area=${2:-}
        case $area in
            engine | history | terminal | window | desktop) ;;
            *) echo "usage: test.sh [--normal | --area engine|history|terminal|window|desktop]" >&2; exit 2 ;;
        esac
        ;;
    *) echo "usage: test.sh [--normal | --area engine|history|terminal|window|desktop]" >&2; exit 2 ;;
esac

bash tools/install-deps.sh test

jobs=$(nproc)
# Slots for CTest: four waiting tests per core; a test that keeps a core
# busy (an emulated guest) asks for a core's worth (PROCESSORS).
slots=$((jobs * 4))
common=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
lock=${BRIMLOCK_TEST_LOCK:-}
if [ -z "$lock" ]; then
    mkdir -p build
    lock=$PWD/build/.test-lock
fi

say() { echo "test.sh: $*"; }
# How long each part took, for CI's table.
timed() {
    local name=$1 t0=$SECONDS rc=0
    shift
    "$@" || rc=$?
    if [ $rc -eq 0 ]; then
        echo "timing: $name $((SECONDS - t0)) s"
    else
        echo "timing: $name $((SECONDS - t0)) s, exit $rc"
    fi
    return $rc
}
shared() { flock -o -s "$lock" "$@"; }
alone() { flock -o -x "$lock" "$@"; }

# Ninja for a new build folder; one that make configured keeps make.
configure() {
    local dir=$1
    shift
    local gen=()
    [ -f "$dir/CMakeCache.txt" ] || gen=(-G Ninja)
    cmake -S . -B "$dir" "${gen[@]}" "${common[@]}" "$@" >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; return 1; }
}
compile() {
    local dir=$1
    shift
    shared cmake --build "$dir" -j"$jobs" "$@"
}

# The names of a build's tests that must run alone, as one regular
# expression ("" when none); FILTER limits them to the tests a pass runs.
serial_tests() {
    local dir=$1 filter=${2:-.}
    ctest --test-dir "$dir" --show-only=json-v1 | python3 -c '
import json, re, sys
names = [t["name"] for t in json.load(sys.stdin)["tests"]
         if any(p["name"] == "RUN_SERIAL" and p["value"] for p in t.get("properties", []))
         and re.search(sys.argv[1], t["name"])]
print("|".join("^" + re.escape(n) + "$" for n in names))' "$filter"
}

# A build's tests: MODE parallel runs all but those that run alone, several
# at a time; MODE serial runs those alone, one by one, with nothing else of
# the run going. FILTER selects tests (ctest -R); ENV... (NAME=VALUE) sets
# their environment. The output goes to DIR/NAME.log, shown when a test
# fails; each test's line goes to the output, prefixed with NAME.
run_tests() {
    local name=$1 dir=$2 mode=$3 filter=$4 envs=()
    shift 4
    envs=("$@")
    local log=$dir/$name.log serial rc=0 t0=$SECONDS
    serial=$(serial_tests "$dir" "$filter")
    if [ "$mode" = parallel ]; then
        shared env "${envs[@]}" ctest --test-dir "$dir" --output-on-failure -j"$slots" \
            -R "$filter" ${serial:+-E "$serial"} >"$log" 2>&1 || rc=$?
    else
        [ -n "$serial" ] || return 0
        alone env "${envs[@]}" ctest --test-dir "$dir" --output-on-failure -R "$serial" >"$log" 2>&1 || rc=$?
    fi
    cp "$dir/Testing/Temporary/LastTest.log" "$dir/$name.LastTest.log" 2>/dev/null || true
    echo "timing: $name $((SECONDS - t0)) s"
    grep -E '^ *[0-9]+/[0-9]+ Test +#' "$log" | sed "s/^/$name: /" || true
    if [ $rc -ne 0 ]; then
        cat "$log"
        say "$name: FAILED (log $log)"
    fi
    return $rc
}

# Which accelerator each QEMU guest ran under, and why.
guest_accel() {
    grep -h '^realstack: \(accel\|guest ran\)' build/tests.LastTest.log || true
}

# --- the normal build ---------------------------------------------------------
mkdir -p build
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMLOCK_REAL_STACK_TESTS=ON -DBRIMLOCK_PACKAGE_TESTS=ON
timed build compile build
if [ "$mode" = area ]; then
    ctest --test-dir build --output-on-failure -j"$slots" -L "$area"
    exit 0
fi
if [ "$mode" = normal ]; then
    rc=0
    run_tests tests build parallel . || rc=1
    run_tests serial build serial . || rc=1
    guest_accel
    exit $rc
fi

# A part that fails ends the run: nothing it started goes on.
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
failed=()
run_tests tests build parallel . >build/tests.out 2>&1 &
normal_tests=$!

# Fuzzing: a clang build of the fuzz targets only, each run on its seed
# corpus for a few seconds.
mkdir -p build-fuzz
configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMLOCK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
timed fuzz-build compile build-fuzz --target fuzz_package fuzz_lens fuzz_history
timed fuzz shared bash tests/fuzz/run.sh build-fuzz 15 || failed+=(fuzz)

mkdir -p build-asan
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DBRIMLOCK_SANITIZE=ON
timed asan-build compile build-asan
wait $normal_tests || failed+=(tests)
cat build/tests.out
guest_accel
asan_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1)
run_tests asan-tests build-asan parallel . "${asan_env[@]}" >build-asan/tests.out 2>&1 &
asan_tests=$!

# ThreadSanitizer over every test that runs the worker thread: the engine,
# the window, a short soak, and the terminal writing several lenses at once.
mkdir -p build-tsan
configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIMLOCK_TSAN=ON -DBRIMLOCK_SOAK_UPDATES=3
timed tsan-build compile build-tsan --target thread_tests
wait $asan_tests || failed+=(asan-tests)
cat build-asan/tests.out
# Debian's Qt and GLib are not instrumented: what they do through intercepted
# calls (allocations, eventfd wake-ups) is not checked as a memory access but
# still orders the threads; every access of Brimlock's own code is checked.
# Qt's own event-queue lock is invisible, though: a queued call that a
# running thread picks up before it reads its wake-up looks unordered. So
# tests hand objects to a worker before start() and take them back after
# wait(), never by a queued call while it runs, and the terminal's output
# thread takes its calls from a queue of its own under a lock.
# Two window tests start child processes from a threaded parent. The
# terminal's tests run the program as a child, which inherits the options:
# a race there ends it with ThreadSanitizer's status, 66.
tsan_env=("TSAN_OPTIONS=ignore_noninstrumented_modules=1 die_after_fork=0")
tsan_filter='^(engine\.|gui_|soak$|terminal\.watch_bench$)'
run_tests tsan-tests build-tsan parallel "$tsan_filter" "${tsan_env[@]}" || failed+=(tsan-tests)

# The tests that run alone, each pass's in turn.
serial_all() {
    local rc=0
    run_tests serial build serial . || rc=1
    run_tests asan-serial build-asan serial . "${asan_env[@]}" || rc=1
    run_tests tsan-serial build-tsan serial "$tsan_filter" "${tsan_env[@]}" || rc=1
    return $rc
}
serial_all || failed+=(serial)

if [ ${#failed[@]} -gt 0 ]; then
    say "FAILED: ${failed[*]}"
    exit 1
fi
say "all passed"
