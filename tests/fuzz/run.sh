#!/usr/bin/env bash
# Runs each fuzz target on its seed corpus for a bounded time and stops at
# the first crash. Every seed runs whole first; the fuzzing then mutates
# inputs of at most 256 KiB (the 2 MiB packages cost a tenth of a second
# each). New inputs that a run finds are kept in BUILD/tests/fuzz/corpus-<target>,
# crashes as BUILD/tests/fuzz/<target>-crash-*.
#   tests/fuzz/run.sh BUILD [SECONDS] [TARGET...]
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-15}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_package fuzz_lens fuzz_history)

out="$build/tests/fuzz"
for t in "${targets[@]}"; do
    seeds=("$src/tests/fuzz/$t")
    [ "$t" = fuzz_package ] && seeds+=("$src/resources/fms")
    log="$out/$t.log"
    fail() {
        tail -n 60 "$log"
        echo "$t: FAILED (log: $log)"
        exit 1
    }
    "$out/$t" -timeout=30 "${seeds[0]}"/* >"$log" 2>&1 || fail
    mkdir -p "$out/corpus-$t"
    "$out/$t" -max_total_time="$seconds" -max_len=262144 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$out/$t-" "$out/corpus-$t" "${seeds[@]}" >>"$log" 2>&1 || fail
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/' || true)
    echo "$t: $(ls "${seeds[0]}" | wc -l) seeds whole, then $runs runs, $rate exec/s, $cov, no crash"
done
