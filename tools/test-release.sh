#!/usr/bin/env bash
# Runs the normal build and its tests (tools/test.sh --normal: every ctest,
# the QEMU guests and the .deb check included) on a fresh root of another
# Debian release, with nothing in it but debootstrap's minimal system: what
# the tests need must come from tools/install-deps.sh.
#
#   bash tools/test-release.sh trixie      Debian 13 (root, or through sudo)
#   bash tools/test-release.sh bookworm    Debian 12
#   bash tools/test-release.sh trixie COMMAND...   another command, e.g.
#        env QT_QPA_PLATFORM=offscreen timeout 900 bash tools/run.sh
#
# The root comes from the archive this machine's apt already uses, with the
# release name changed, and through apt's own proxy; nothing about mirrors is
# written here. It is built once with debootstrap and cached as a tarball
# under /var/tmp/brimlock-roots (BRIMLOCK_ROOT_CACHE); each run extracts a
# new copy and clones the committed state of this repository into it.
set -euo pipefail

# debootstrap, chroot and mounts need root.
[ "$(id -u)" -eq 0 ] || exec sudo bash "$0" "$@"
suite=${1:?usage: test-release.sh SUITE [COMMAND...] (SUITE: trixie, bookworm)}
shift
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(bash tools/test.sh --normal)
src=$(cd "$(dirname "$0")/.." && pwd)
cache=${BRIMLOCK_ROOT_CACHE:-/var/tmp/brimlock-roots}
arch=$(dpkg --print-architecture)

say() { echo "test-release: $*"; }
die() { say "$*" >&2; exit 1; }

# --- the machine's archive ----------------------------------------------------
# "URI SUITE COMPONENTS" for every Debian source of this machine's release
# (the release, -updates, -security), mapped onto $suite. apt itself reads
# both sources formats; third-party archives name no Debian release.
host_release=$(. /etc/os-release && echo "$VERSION_CODENAME")
archive_sources() {
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' |
        awk -v host="$host_release" -v want="$suite" '
            $2 == host || index($2, host "-") == 1 {
                sub("^" host, want, $2); comps[$1 " " $2] = comps[$1 " " $2] " " $3 }
            END { for (k in comps) print k comps[k] }' | sort
}
# Components of one source can repeat (one target per index type).
sources=$(archive_sources | awk '{ line = $1 " " $2; delete seen
                                   for (i = 3; i <= NF; i++) if (!seen[$i]++) line = line " " $i
                                   print line }')
mirror=$(awk -v s="$suite" '$2 == s { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || die "no Debian '$host_release' source in this machine's apt configuration"
eval "$(apt-config shell http_proxy Acquire::http::Proxy https_proxy Acquire::https::Proxy)"
export http_proxy="${http_proxy:-}" https_proxy="${https_proxy:-}"

write_apt_config() {
    local root=$1
    rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
    while read -r uri rel comps; do
        printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: %s\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n' \
            "$uri" "$rel" "$comps"
    done <<<"$sources" >"$root/etc/apt/sources.list.d/debian.sources"
    apt-config dump | grep -E '^Acquire::([a-z]+::Proxy|Check-Valid-Until|Check-Date) ' \
        >"$root/etc/apt/apt.conf.d/90host-network" || true
    cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# --- the cached root ------------------------------------------------------------
tarball=$cache/debian-$suite-$arch-minbase.tar.zst
build_root() {
    local tmp
    command -v debootstrap >/dev/null && command -v zstd >/dev/null || {
        say "installing debootstrap and zstd on this machine"
        apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends debootstrap zstd >/dev/null
    }
    mkdir -p "$cache"
    tmp=$(mktemp -d "$cache/build.XXXXXX")
    say "debootstrap $suite from $mirror into $tmp"
    # debootstrap mounts /proc in the target; the private namespace drops it
    # whatever happens.
    if ! unshare --mount --propagation private -- \
            debootstrap --variant=minbase --arch="$arch" --include=ca-certificates \
            "$suite" "$tmp/root" "$mirror" >"$tmp.log" 2>&1; then
        tail -n 20 "$tmp.log"; rm -rf --one-file-system "$tmp"
        die "debootstrap failed (log $tmp.log)"
    fi
    rm -rf "$tmp"/root/var/cache/apt/archives/*.deb "$tmp"/root/var/lib/apt/lists/*
    tar --numeric-owner -C "$tmp/root" -cf - . | zstd -q -T0 -3 -o "$tarball.part"
    mv "$tarball.part" "$tarball"
    rm -rf --one-file-system "$tmp" "$tmp.log"
}

# --- one run ----------------------------------------------------------------------
run_in_root() {
    local root=$1; shift
    # A private mount and PID namespace: the mounts and anything the tests
    # leave running go with it.
    unshare --mount --pid --fork --kill-child --propagation private -- bash -c '
        root=$1
        mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" &&
            mount --rbind /dev "$root/dev" &&
            mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm" || exit 125
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            bash -c "cd /root/brimlock && exec \"\$@\"" in-root "${@:2}" </dev/null' \
        test-release "$root" "$@"
}

main() {
    local t0 work rc
    t0=$(date +%s)
    mkdir -p "$cache"
    exec 9>"$cache/.lock-$suite"
    flock 9
    [ -s "$tarball" ] || build_root
    work=$(mktemp -d /var/tmp/brimlock-release.XXXXXX)
    # shellcheck disable=SC2064
    trap "rm -rf --one-file-system '$work'" EXIT
    mkdir "$work/root"
    zstd -q -dc "$tarball" | tar --numeric-owner -xpf - -C "$work/root"
    write_apt_config "$work/root"
    git clone -q --no-hardlinks "$src" "$work/root/root/brimlock"
    say "Debian $suite ($(cat "$work/root/etc/debian_version")), $(git -C "$src" log -1 --format='%h %s' | cut -c1-60)"
    rc=0
    say "running: ${command[*]}"
    run_in_root "$work/root" "${command[@]}" || rc=$?
    say "Debian $suite: exit $rc after $(( $(date +%s) - t0 )) s"
    return $rc
}

main
