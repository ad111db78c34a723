#!/bin/bash
# Builds the test guest's initramfs: busybox-static as the shell of /init,
# the USB gadget and HID modules of Debian's kernel with their dependencies,
# the project's guest programs with every library they load (dynamic loader
# included), and data files.
#
# Usage: build_initramfs.sh --cache DIR --out FILE --init SCRIPT
#                           [--bin PROGRAM]... [--data FILE]...
# The kernel is fetched into DIR (see fetch_kernel.sh); its vmlinuz is
# copied next to FILE as FILE.vmlinuz so that a guest boots the kernel whose
# modules the initramfs holds.
set -euo pipefail

here=$(dirname "$(readlink -f "$0")")
# shellcheck source=ensure_packages.sh
. "$here/ensure_packages.sh"

cache= out= init=
bins=() data=()
while [ $# -gt 0 ]; do
    case $1 in
        --cache) cache=$2 ;;
        --out) out=$2 ;;
        --init) init=$2 ;;
        --bin) bins+=("$2") ;;
        --data) data+=("$2") ;;
        *) echo "build_initramfs: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
[ -n "$cache" ] && [ -n "$out" ] && [ -n "$init" ] || {
    echo "usage: build_initramfs.sh --cache DIR --out FILE --init SCRIPT [--bin P]... [--data F]..." >&2
    exit 2
}

ensure_packages cpio:cpio kmod:modprobe
busybox_is_static || install_packages busybox-static

kernel=$("$here/fetch_kernel.sh" "$cache" | tail -n1)
release=$(cat "$kernel/version")

root="$out.root"
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,data,lib/modules,run}

cp /bin/busybox "$root/bin/busybox"
install -m 0755 "$init" "$root/init"

# A library goes to the same path in the guest as on this machine, so that
# the dynamic loader's default search finds it without a cache.
copy_with_libs() {
    local prog=$1 lib
    install -m 0755 "$prog" "$root/bin/"
    for lib in $(ldd "$prog" | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
        if [ ! -e "$root$lib" ]; then
            mkdir -p "$root$(dirname "$lib")"
            cp -L "$lib" "$root$lib"
        fi
    done
}
for prog in "${bins[@]}"; do
    copy_with_libs "$prog"
done

for f in "${data[@]}"; do
    cp "$f" "$root/data/"
done

# Modules in load order. dummy_hcd gets two controllers: one for the lens,
# one for the device from another maker.
declare -A seen=()
: > "$root/lib/modules/load.list"
for m in dummy_hcd libcomposite usb_f_hid usbhid hid_generic; do
    for ko in $(modprobe -d "$kernel" -S "$release" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'); do
        name=$(basename "$ko")
        [ -n "${seen[$name]:-}" ] && continue
        seen[$name]=1
        cp "$ko" "$root/lib/modules/$name"
        args=
        [ "$name" = dummy_hcd.ko ] && args="num=2"
        echo "/lib/modules/$name $args" >> "$root/lib/modules/load.list"
    done
done

# /init writes to the console from its first line; the kernel opens
# /dev/console before devtmpfs is mounted.
mknod -m 600 "$root/dev/console" c 5 1 2>/dev/null || true

# Uncompressed: the guest under TCG unpacks it faster than it could inflate it.
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet) > "$out.tmp"
mv "$out.tmp" "$out"
cp "$kernel/vmlinuz" "$out.vmlinuz"
modules=$(sed 's,^/lib/modules/,,; s/\.ko.*//' "$root/lib/modules/load.list" | tr '\n' ' ')
rm -rf "$root"
echo "initramfs $out: $(du -h "$out" | cut -f1), kernel $release, modules: $modules"
