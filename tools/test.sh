#!/usr/bin/env bash
# Builds Brimlock and runs every test: the normal build (with the real USB
# HID stack tests in a QEMU guest and the .deb checks), the fuzz targets for
# a few seconds each, then the whole suite again built with AddressSanitizer
# and UndefinedBehaviorSanitizer, and the tests that run the worker thread
# under ThreadSanitizer.
#   test.sh            all of it
#   test.sh --normal   the normal build and its tests only
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh test

jobs=$(nproc)
common=(-DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${common[@]}" \
      -DBRIMLOCK_REAL_STACK_TESTS=ON -DBRIMLOCK_PACKAGE_TESTS=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
# Which accelerator each QEMU guest ran under, and why.
grep -h '^realstack: \(accel\|guest ran\)' build/Testing/Temporary/LastTest.log || true
[ "${1:-}" = --normal ] && exit 0

# Fuzzing: a clang build of the fuzz targets only, each run on its seed
# corpus for a few seconds.
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo "${common[@]}" \
      -DBRIMLOCK_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
cmake --build build-fuzz -j"$jobs" --target fuzz_package fuzz_lens fuzz_history
bash tests/fuzz/run.sh build-fuzz 15

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug "${common[@]}" -DBRIMLOCK_SANITIZE=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

# ThreadSanitizer over every test that runs the worker thread: the engine,
# the window and a short soak.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "${common[@]}" -DBRIMLOCK_TSAN=ON \
      -DBRIMLOCK_SOAK_UPDATES=3
cmake --build build-tsan -j"$jobs" --target thread_tests
# Debian's Qt and GLib are not instrumented: what they do through intercepted
# calls (allocations, eventfd wake-ups) is not checked as a memory access but
# still orders the threads; every access of Brimlock's own code is checked.
# Qt's own event-queue lock is invisible, though: a queued call that a
# running thread picks up before it reads its wake-up looks unordered. So
# tests hand objects to a worker before start() and take them back after
# wait(), never by a queued call while it runs.
# Two window tests start child processes from a threaded parent.
TSAN_OPTIONS="ignore_noninstrumented_modules=1 die_after_fork=0" \
    ctest --test-dir build-tsan -R '^(engine\.|gui_|soak$)' --output-on-failure -j"$jobs"
