#!/usr/bin/env bash
# Runs the functions of a Qt Test program that the other parts of it do not
# name (cmake/qtest_parts.cmake).
#   qtest_rest.sh PROGRAM NAMED_FUNCTION...
set -euo pipefail
program=$1
shift
rest=()
while read -r f; do
    named=0
    for n in "$@"; do
        [ "$f" = "$n" ] && named=1
    done
    [ $named = 1 ] || rest+=("$f")
done < <("$program" -functions | sed -n 's/()$//p')
[ ${#rest[@]} -gt 0 ] || { echo "qtest_rest: every function of $program is in another part"; exit 0; }
exec "$program" "${rest[@]}"
