#!/usr/bin/env bash
# Builds Brimlock (installing missing Debian packages first) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target brimlock
exec ./build/app/brimlock
