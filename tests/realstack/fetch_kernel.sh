#!/bin/bash
# Fetches Debian's current amd64 kernel package and extracts it (not
# installed) into a cache folder, with a module dependency list built for it.
# A second run finds the cache and downloads nothing.
#
# Usage: fetch_kernel.sh CACHE_DIR
# Prints the folder of the extracted kernel on its last line; inside it:
#   vmlinuz, version (the kernel release), lib/modules/<release>/...
set -euo pipefail

cache=${1:?usage: fetch_kernel.sh CACHE_DIR}
here=$(dirname "$(readlink -f "$0")")
# shellcheck source=ensure_packages.sh
. "$here/ensure_packages.sh"
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

need_apt_lists() {
    # apt-cache knows no kernel package before the first 'apt-get update'.
    apt-cache show linux-image-amd64 >/dev/null 2>&1
}

# A finished extraction is reused whatever the archive says today, so that a
# rerun works offline and never downloads again.
if [ -f "$cache/kernel/ready" ]; then
    echo "$cache/kernel"
    exit 0
fi

ensure_packages kmod:depmod kmod:modprobe xz-utils:xz zstd:zstd

# linux-image-amd64 is a meta package that depends on the versioned one
# (linux-image-6.1.0-NN-amd64, NN moves with security updates).
resolve() {
    apt-cache depends linux-image-amd64 |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n1
}

# The download runs as root into the build folder, not as apt's sandbox user.
download() {
    echo "fetch_kernel: downloading $1" >&2
    (cd "$dl" && apt-get download -q -o APT::Sandbox::User=root "$1" >&2)
}

dl="$cache/download"
mkdir -p "$dl"
rm -f "$dl"/*.deb
need_apt_lists || apt-get update -q >&2
pkg=$(resolve)
# Lists older than the archive name a package that is gone from it: read
# them anew once.
if [ -z "$pkg" ] || ! download "$pkg"; then
    apt-get update -q >&2
    pkg=$(resolve)
    if [ -z "$pkg" ]; then
        echo "fetch_kernel: cannot resolve the kernel package behind linux-image-amd64" >&2
        exit 1
    fi
    download "$pkg"
fi
deb=$(ls "$dl"/"${pkg}"_*.deb | head -n1)

tmp="$cache/kernel.tmp"
rm -rf "$tmp"
mkdir -p "$tmp/x"
# Debian 12's package keeps the modules under ./lib/modules, Debian 13's
# under ./usr/lib/modules.
dpkg-deb -c "$deb" > "$tmp/contents"
mods=$(sed -n 's|^.* \(\./\(usr/\)\{0,1\}lib/modules/\)[^/]*/$|\1|p' "$tmp/contents" | sed -n 1p)
if [ -z "$mods" ]; then
    echo "fetch_kernel: $pkg holds no lib/modules folder" >&2
    exit 1
fi
# Only the kernel and the module trees that the guest can need: USB, HID,
# configfs, with the lists that modprobe reads.
dpkg-deb --fsys-tarfile "$deb" |
    tar -x -C "$tmp/x" --wildcards './boot/*' "${mods}*/modules.*" \
        "${mods}*/kernel/drivers/usb/*" "${mods}*/kernel/drivers/hid/*" \
        "${mods}*/kernel/fs/configfs/*"

vmlinuz=$(ls "$tmp"/x/boot/vmlinuz-* | head -n1)
release=${vmlinuz##*/vmlinuz-}
mkdir -p "$tmp/lib/modules"
mv "$tmp/x/${mods#./}$release" "$tmp/lib/modules/$release"
mv "$vmlinuz" "$tmp/vmlinuz"
cp "$tmp/x/boot/config-$release" "$tmp/config"
rm -rf "$tmp/x" "$tmp/contents"
echo "$release" > "$tmp/version"

# Debian 13 compresses its modules; the guest's busybox insmod takes plain
# ELF files, so they are unpacked here once.
find "$tmp/lib/modules" -name '*.ko.xz' -exec xz -d {} +
find "$tmp/lib/modules" -name '*.ko.zst' -exec zstd -q -d --rm {} +

# The package ships no modules.dep; modprobe needs it to resolve dependencies.
depmod -b "$tmp" "$release"

touch "$tmp/ready"
rm -rf "$cache/kernel"
mv "$tmp" "$cache/kernel"
rm -f "$deb"
echo "$cache/kernel"
