#!/usr/bin/env bash
# Installs the Debian packages that Brimlock needs and that are missing, on
# Debian 12 or 13.
#   install-deps.sh build   what building the program takes
#   install-deps.sh run     that, plus fonts and Qt's translations for the Chinese texts
#   install-deps.sh test    build, plus what the whole test suite takes
set -euo pipefail

build_pkgs=(cmake g++ make ninja-build pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
            libhidapi-dev)
run_pkgs=(fonts-noto-cjk qt6-translations-l10n)
# The Chinese window tests measure their texts with a real Chinese font; the
# update-lock test runs logind's and a portal's mocks on private D-Bus
# daemons; the fuzz targets are built with clang and its libFuzzer runtime
# (named below); the accessibility tests read the window through the
# accessibility bus under Xvfb, and the screen reader Orca under openbox; the
# logout test runs a session manager of its own on libSM's manager side; the
# terminal test checks that no session bus is started through the display
# (dbus-x11's dbus-launch would); the desktop portal, as every GNOME desktop
# has it, runs in the accessibility tests' sessions; the Wayland test runs the
# demo under sway (headless) through Qt's Wayland platform, types with wtype,
# watches the real desktop portal (with its GTK back-end) on a private bus
# with dbus-monitor, and the README's Wayland screenshots are taken with grim;
# the logout lock is tested against GNOME's real session manager
# (gnome-session-bin, the same name on Debian 12 and 13, which brings what it
# needs to start a session of no components); the outcome's notification is
# read back from a real notification server, mako, under sway.
test_pkgs=(fonts-noto-cjk qt6-translations-l10n qemu-system-x86 busybox-static cpio kmod zstd xz-utils
           desktop-file-utils appstream lintian dpkg-dev fakeroot file devscripts
           dbus-daemon dbus-x11 python3-dbusmock clang
           xvfb xauth xdotool at-spi2-core python3-pyatspi orca openbox libsm-dev libice-dev
           sway wtype grim qt6-wayland xdg-desktop-portal xdg-desktop-portal-gtk dbus-bin
           gnome-session-bin mako-notifier)

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# CI's other Debian release installs debootstrap on this machine at the
# same moment: apt runs one at a time, so each waits for the other's turn
# (the lock file is the one test-release.sh takes too).
apt_get() {
    "${sudo_cmd[@]}" flock /var/lib/apt/brimlock-apt.lock apt-get -o DPkg::Lock::Timeout=600 "$@"
}
lists_read=0
update_lists() {
    [ "$lists_read" = 1 ] && return
    apt_get update -qq
    lists_read=1
}

# libFuzzer's runtime is versioned with the release's default clang
# (libclang-rt-14-dev on Debian 12, libclang-rt-19-dev on Debian 13), so the
# name is read from the archive's clang package rather than written here.
clang_runtime_pkg() {
    { apt-cache depends clang 2>/dev/null || true; } |
        sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/libclang-rt-\1-dev/p' | sed -n 1p
}

wanted=("${build_pkgs[@]}")
case "${1:-build}" in
    run) wanted+=("${run_pkgs[@]}") ;;
    test)
        wanted+=("${test_pkgs[@]}")
        rt=$(clang_runtime_pkg)
        [ -n "$rt" ] || { update_lists; rt=$(clang_runtime_pkg); }
        [ -n "$rt" ] || { echo "install-deps: the archive has no clang package" >&2; exit 1; }
        wanted+=("$rt")
        # The window is tested under Plasma 6 (kwin on Wayland, KDE's
        # platform theme, Breeze, Noto Sans) where the release has it for
        # Qt 6: Debian 13 on; under the same kwin also with Qt's GTK theme
        # in Adwaita's dark variant and GNOME's font, as on a GNOME desktop.
        if [ "$(. /etc/os-release && echo "${VERSION_ID%%.*}")" -ge 13 ] 2>/dev/null; then
            wanted+=(kwin-wayland plasma-integration breeze fonts-noto-core qt6-gtk-platformtheme fonts-cantarell)
        fi
        ;;
esac

missing=()
for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
update_lists
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
