#!/usr/bin/env bash
# Builds the .deb from a built tree and checks it as a user's machine gets it:
# file list, owners and modes, control fields and maintainer scripts, the
# desktop entry and the AppStream metainfo through Debian's validators, the
# program's shared libraries, its hardening, lintian, and (as root) an install
# and purge.
#
#   check-deb.sh BUILD_DIR WORK_DIR VERSION SOURCE_DIR PROGRAM
# PROGRAM is the built program before CPack strips it.
# BRIMLOCK_PACKAGE_TEST_INSTALL=0 skips the install and purge.
set -euo pipefail

build=$1
work=$2
version=$3
src=$4
program=$5
app_id=com.vordane.brimlock
icon_sizes=(16 24 32 48 64 128 256)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
section() { printf '\n== %s\n' "$*"; }

# --- tools ------------------------------------------------------------------
missing=()
for tool in desktop-file-validate:desktop-file-utils appstreamcli:appstream \
            lintian:lintian dpkg-shlibdeps:dpkg-dev file:file \
            hardening-check:devscripts; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages: ${missing[*]} (install them, or run as root)"
        exit 1
    fi
    echo "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)
    apt-get install "${apt_opts[@]}" "${missing[@]}" >/dev/null ||
        { apt-get update -q >/dev/null && apt-get install "${apt_opts[@]}" "${missing[@]}" >/dev/null; }
fi

# --- build the package ---------------------------------------------------------
rm -rf "$work"
mkdir -p "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb in $work/out"; exit 1; }
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "brimlock_${version}_${arch}.deb" ] || fail "package file name $(basename "$deb")"

section "dpkg-deb -I $(basename "$deb")"
dpkg-deb -I "$deb"
section "dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb" | tee "$work/contents.txt"

# --- control fields and maintainer scripts --------------------------------------
section "control"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brimlock ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
depends=$(field Depends)
echo "Depends: $depends"
# Computed by dpkg-shlibdeps from the program: Qt 6 (D-Bus for the suspend
# lock) and hidapi from Debian, plus Qt's translations. Debian 13 renamed
# some libraries for 64-bit time_t (libqt6core6t64): either name is the same
# library.
dep_names=" $(sed -E 's/ *\([^)]*\)//g; s/,/ /g' <<<"$depends") "
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6 libhidapi-hidraw0 \
           qt6-translations-l10n; do
    [[ $dep_names == *" $lib "* || $dep_names == *" ${lib}t64 "* ]] || fail "Depends lacks $lib"
done

[ "$(field Recommends)" = qt6-wayland ] || fail "Recommends: $(field Recommends), want qt6-wayland"

dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$work/control-files.txt"
for script in postinst postrm; do
    grep -Eq "^-rwxr-xr-x root/root .* \./$script$" "$work/control-files.txt" ||
        fail "maintainer script $script missing or not 0755 root/root"
done

# --- file list, owners and modes ---------------------------------------------------
section "files"
declare -A want=(
    [./usr/bin/brimlock]=-rwxr-xr-x
    [./usr/lib/udev/rules.d/70-brimlock-halvex40.rules]=-rw-r--r--
    [./usr/share/applications/$app_id.desktop]=-rw-r--r--
    [./usr/share/metainfo/$app_id.metainfo.xml]=-rw-r--r--
    [./usr/share/man/man1/brimlock.1.gz]=-rw-r--r--
    [./usr/share/doc/brimlock/copyright]=-rw-r--r--
    [./usr/share/doc/brimlock/changelog.gz]=-rw-r--r--
)
for size in "${icon_sizes[@]}"; do
    want[./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png]=-rw-r--r--
done

declare -A seen=()
while read -r mode owner _size _date _time path rest; do
    [ -z "$rest" ] || fail "unexpected entry format: $path $rest"
    [ "$owner" = root/root ] || fail "$path owned by $owner"
    case $mode in
    d*)
        [ "$mode" = drwxr-xr-x ] || fail "directory $path has mode $mode"
        ;;
    *)
        if [ -z "${want[$path]+x}" ]; then
            fail "unexpected file $path"
        elif [ "$mode" != "${want[$path]}" ]; then
            fail "$path has mode $mode, want ${want[$path]}"
        fi
        seen[$path]=1
        ;;
    esac
done <"$work/contents.txt"
for path in "${!want[@]}"; do
    [ -n "${seen[$path]+x}" ] || fail "missing $path"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for size in "${icon_sizes[@]}"; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$icon" ] || continue
    file -b "$icon" | grep -q "PNG image data, $size x $size," || fail "$icon is not a ${size}x$size PNG"
done
grep -q 'SUBSYSTEM=="hidraw", ATTRS{idVendor}=="0250", ATTRS{idProduct}=="0251", TAG+="uaccess"' \
    "$root/usr/lib/udev/rules.d/70-brimlock-halvex40.rules" || fail "udev rule does not tag the lens's hidraw node"
grep -qx "Exec=brimlock" "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry does not start brimlock"
grep -qx "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry icon is not $app_id"
# X11 names the window by the program's file (WM_CLASS brimlock); Wayland
# by the entry's own name, which the program sets.
grep -qx "StartupWMClass=brimlock" "$root/usr/share/applications/$app_id.desktop" ||
    fail "desktop entry does not name the window's X11 class"

# The metainfo's screenshots are the README's, published on the web site.
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
shots=$(grep -o '<image [^>]*>[^<]*</image>' "$metainfo") || fail "metainfo has no screenshots"
while read -r image; do
    [ -n "$image" ] || continue
    name=$(sed -E 's|.*/([^/<]+)</image>$|\1|' <<<"$image")
    size=$(sed -E 's|.*width="([0-9]+)" height="([0-9]+)".*|\1 x \2|' <<<"$image")
    shot=$src/docs/screenshots/$name
    [ -f "$shot" ] || { fail "screenshot $name not in docs/screenshots"; continue; }
    file -b "$shot" | grep -q "PNG image data, $size," || fail "screenshot $name is not $size"
done <<<"$shots"

# --- validators ---------------------------------------------------------------------
section "desktop-file-validate"
out=$(desktop-file-validate "$root/usr/share/applications/$app_id.desktop" 2>&1) || fail "desktop-file-validate"
[ -z "$out" ] || { echo "$out"; fail "desktop-file-validate reported issues"; }
echo "${out:-no issues}"

section "appstreamcli validate --no-net --strict"
appstreamcli validate --no-net --strict --explain "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "appstreamcli validate"
section "appstreamcli validate-tree --no-net --strict"
appstreamcli validate-tree --no-net --strict --explain "$root" || fail "appstreamcli validate-tree"

# --- shared libraries ---------------------------------------------------------------
section "ldd usr/bin/brimlock"
ldd "$root/usr/bin/brimlock" | tee "$work/ldd.txt" || fail "ldd"
! grep -q "not found" "$work/ldd.txt" || fail "unresolved shared libraries"

# --- hardening ------------------------------------------------------------------------
# The program parses whatever a plugged-in USB device sends. On amd64:
# - PIE, stack protector, RELRO and immediate binding: a plain yes each.
# - Stack clash protection: hardening-check looks for the probe loop that only
#   a stack frame larger than a page gets; the program has no such frame, so
#   it says "unknown". Each compile unit's flags are checked below instead.
# - Control flow integrity (x86 CET): the linker marks the program only when
#   every object in it is marked, and Debian's C start files (Scrt1.o, crti.o)
#   are not, on Debian 12 or 13. Not asked; the flag is checked below.
# - Branch protection (hardening-check of Debian 13): AArch64's BTI and PAC,
#   which do not exist on x86; not asked where hardening-check knows the line.
section "hardening-check usr/bin/brimlock"
hc_opts=(--nocfprotection --nofortify)
hc_help=$(hardening-check --help 2>&1 || true)
[[ $hc_help == *--nobranchprotection* ]] && hc_opts+=(--nobranchprotection)
hardening-check "${hc_opts[@]}" "$root/usr/bin/brimlock" | tee "$work/hardening.txt" ||
    fail "hardening-check"
# hardening-check lets through what it cannot tell: each of these must be a plain yes.
for feature in "Position Independent Executable" "Stack protected" \
               "Read-only relocations" "Immediate binding"; do
    grep -q "^ $feature: yes" "$work/hardening.txt" || fail "usr/bin/brimlock lacks: $feature"
done
# What the compiler was asked is in each compile unit's producer string,
# which -g records (and the program in the package is this one, stripped).
build_id() { readelf -n "$1" | sed -n 's/^ *Build ID: //p'; }
[ "$(build_id "$program")" = "$(build_id "$root/usr/bin/brimlock")" ] ||
    fail "$program is not the program in the package"
readelf --debug-dump=info "$program" 2>/dev/null | grep -a 'DW_AT_producer' >"$work/producers.txt" || true
units=$(wc -l <"$work/producers.txt")
if [ "$units" -eq 0 ]; then
    fail "$program has no producer strings to tell its flags (build it with -g, as RelWithDebInfo does)"
fi
for flag in -fstack-clash-protection -fcf-protection; do
    without=$(grep -c -v -E -- " $flag(=full)?( |\$)" "$work/producers.txt" || true)
    echo " $flag: $((units - without)) of $units compile units"
    [ "$without" -eq 0 ] || fail "$without compile unit(s) built without $flag"
done
# Our memcpy and memset calls write into members and parameters whose size
# the compiler cannot see, so no checked libc function need be imported. The
# built program's line table shows whether its code went through the C
# library's fortified wrappers, which only _FORTIFY_SOURCE with -O brings in.
if grep -q "^ Fortify Source functions: yes" "$work/hardening.txt"; then
    echo " Fortify Source: yes, checked libc functions imported"
elif ! readelf --debug-dump=line "$program" >"$work/line-table.txt" 2>&1 ||
     [ ! -s "$work/line-table.txt" ]; then
    fail "fortify: $program has no line table to tell (build it with -g, as RelWithDebInfo does)"
elif grep -q '_fortified\.h' "$work/line-table.txt"; then
    echo " Fortify Source: yes, through the C library's fortified wrappers"
else
    fail "usr/bin/brimlock lacks: Fortify Source"
fi

# --- lintian --------------------------------------------------------------------------
section "lintian"
lintian --fail-on error --info --display-level ">=pedantic" "$deb" | tee "$work/lintian.txt" ||
    fail "lintian reports errors"

# --- install and purge -------------------------------------------------------------------
section "install"
if [ "${BRIMLOCK_PACKAGE_TEST_INSTALL:-1}" = 0 ] || [ "$(id -u)" -ne 0 ]; then
    echo "skipped (needs root; BRIMLOCK_PACKAGE_TEST_INSTALL=0 skips it too)"
elif dpkg-query -W -f='${Status}' brimlock 2>/dev/null | grep -q "install ok installed"; then
    echo "skipped: brimlock is installed on this machine already, left as it is"
else
    export DEBIAN_FRONTEND=noninteractive
    apt_opts=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=600)
    if apt-get install "${apt_opts[@]}" "$deb" >"$work/install.log" 2>&1; then
        for path in "${!want[@]}"; do
            [ -f "${path#.}" ] || fail "installed package lacks ${path#.}"
        done
        dpkg-query -W -f='${Status}\n' brimlock
        ldd /usr/bin/brimlock >"$work/ldd-installed.txt" || fail "ldd of the installed program"
        ! grep -q "not found" "$work/ldd-installed.txt" || fail "installed program has unresolved libraries"
    else
        cat "$work/install.log"
        fail "apt-get install of the package"
    fi
    # Purge even after a failed install, so the next run starts clean.
    if dpkg-query -W brimlock >/dev/null 2>&1; then
        apt-get purge "${apt_opts[@]}" brimlock >>"$work/install.log" 2>&1 || fail "purge"
    fi
    for path in "${!want[@]}"; do
        [ ! -e "${path#.}" ] || fail "purge left ${path#.}"
    done
    echo "install, checks and purge done"
fi

section "result"
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package checks passed: $deb"
