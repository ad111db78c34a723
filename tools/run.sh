#!/usr/bin/env bash
# Builds Brimlock (installing missing Debian packages first) and starts it.
# Where udev runs and no Brimlock udev rule is installed, offers to install
# the rule first (asked on a terminal), so that a normal user can open the
# lens.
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
# Installs the rule only when the user says so on a terminal, and only a
# regular file from this checkout. Nothing here stops the build or the start.
install_rule() {
    local src="packaging/linux/$rule" dest="/etc/udev/rules.d/$rule" answer sudo_cmd=()
    local later="sudo install -m 0644 $src $dest && sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw --action=change"
    if [ ! -f "$src" ] || [ -L "$src" ]; then
        echo "$src is not a regular file: the lens's udev rule is not installed."
        return
    fi
    if [ ! -t 0 ] || [ ! -t 1 ]; then
        echo "No terminal to ask on: the lens's udev rule is not installed. To install it later:"
        echo "    $later"
        return
    fi
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Without the lens's udev rule only root can open the lens. The rule ($src):"
    sed 's/^/    /' "$src"
    read -r -p "Install it as $dest${sudo_cmd:+ with sudo} and reload udev? [y/N] " answer || answer=
    case $answer in
        y|Y|yes|YES) ;;
        *) echo "Not installed. To install it later (see README, \"The udev rule\"):"
           echo "    $later"
           return ;;
    esac
    if "${sudo_cmd[@]}" install -m 0644 "$src" "$dest" &&
       "${sudo_cmd[@]}" udevadm control --reload-rules &&
       "${sudo_cmd[@]}" udevadm trigger --subsystem-match=hidraw --action=change; then
        echo "Installed $dest."
    else
        echo "Installing the rule failed; Brimlock starts anyway (run it as root, or install the rule later)."
    fi
}

# udev's control socket exists only while udev runs; containers have none.
if [ ! -S /run/udev/control ] || ! command -v udevadm >/dev/null 2>&1; then
    echo "udev does not run here: the lens's udev rule is not installed."
elif ! rule_installed; then
    install_rule
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target brimlock
exec ./build/app/brimlock
