#!/usr/bin/env bash
# Builds Brimlock (installing missing Debian packages first) and starts it.
# Where udev runs and no Brimlock udev rule is installed, installs the rule
# first, so that a normal user can open the lens.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh run

rule=70-brimlock-halvex40.rules
rule_installed() {
    local d
    for d in /etc/udev/rules.d /run/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d \
             /usr/local/lib/udev/rules.d; do
        [ -e "$d/$rule" ] && return 0
    done
    return 1
}
# udev's control socket exists only while udev runs; containers have none.
if [ ! -S /run/udev/control ] || ! command -v udevadm >/dev/null 2>&1; then
    echo "udev does not run here: the lens's udev rule is not installed."
elif ! rule_installed; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing the lens's udev rule as /etc/udev/rules.d/$rule and reloading udev${sudo_cmd:+ (with sudo)},"
    echo "so that the logged-in user may open the lens (see README, \"The udev rule\")."
    "${sudo_cmd[@]}" install -m 0644 "packaging/linux/$rule" "/etc/udev/rules.d/$rule"
    "${sudo_cmd[@]}" udevadm control --reload-rules
    "${sudo_cmd[@]}" udevadm trigger --subsystem-match=hidraw --action=change
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target brimlock
exec ./build/app/brimlock
