#!/usr/bin/env bash
# Installs the Debian 12 packages that Brimlock needs and that are missing.
#   install-deps.sh build   what building the program takes
#   install-deps.sh run     that, plus fonts for the Chinese texts
#   install-deps.sh test    build, plus what the whole test suite takes
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
            libhidapi-dev)
run_pkgs=(fonts-noto-cjk)
# The Chinese window tests measure their texts with a real Chinese font; the
# suspend-lock test runs logind's mock on a private D-Bus daemon; the fuzz
# targets are built with clang and its libFuzzer runtime.
test_pkgs=(fonts-noto-cjk qemu-system-x86 busybox-static cpio kmod zstd
           desktop-file-utils appstream lintian dpkg-dev fakeroot file devscripts
           dbus-daemon python3-dbusmock clang libclang-rt-14-dev)

wanted=("${build_pkgs[@]}")
case "${1:-build}" in
    run) wanted+=("${run_pkgs[@]}") ;;
    test) wanted+=("${test_pkgs[@]}") ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
