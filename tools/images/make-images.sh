#!/bin/sh
# Redraws resources/lens_update_png.png and resources/lens_image.png.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build-tools}
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j2 --target brimlock-draw-images
QT_QPA_PLATFORM=offscreen "$build/tools/images/brimlock-draw-images" "$root/resources"
