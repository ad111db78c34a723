#!/bin/sh
# Rebuilds resources/fms/halvex40r.dfu and halvex40s.dfu with the package
# generator. The payloads come from fixed seeds, so the files come out
# byte-identical every time; the shipped_packages test checks that.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-tools}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target brimlock-mkdfu
"$build/tools/dfu/brimlock-mkdfu" --shipped "$root/resources/fms"
