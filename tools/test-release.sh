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
# For the tests (the default command), the root with what
# `tools/install-deps.sh test` installed in it is cached as well, one per
# version of that script and per week, so that a run does not download and
# unpack the same packages again; install-deps.sh still runs in the copy.
#
# BRIMLOCK_TEST_LOCK (see tools/test.sh) is handed to the tests in the root,
# so that its tests that run alone wait for another run's tests, and the
# other way round.
set -euo pipefail

# debootstrap, chroot and mounts need root.
[ "$(id -u)" -eq 0 ] || exec sudo bash "$0" "$@"
suite=${1:?usage: test-release.sh SUITE [COMMAND...] (SUITE: trixie, bookworm)}
shift
command=("$@")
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
# apt lists a source's targets only once it has read its index: on a new
# machine, read it first (one apt at a time with tools/install-deps.sh).
if [ -z "$(archive_sources)" ]; then
    flock /var/lib/apt/brimlock-apt.lock apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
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
        # One apt at a time with tools/install-deps.sh, which CI starts beside.
        flock /var/lib/apt/brimlock-apt.lock sh -c 'apt-get -o DPkg::Lock::Timeout=600 update -qq &&
            DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
                --no-install-recommends debootstrap zstd >/dev/null'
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
    local root=$1 net=() lock_env=()
    shift
    # The tests' own network: abstract sockets (an X display's, the terminal
    # test's display that never answers) are per network namespace, and the
    # machine's own tests may be using the same names meanwhile.
    [ "$1" = --no-network ] && { net=(--net); shift; }
    if [ -n "${BRIMLOCK_TEST_LOCK:-}" ]; then
        touch "$BRIMLOCK_TEST_LOCK"
        mkdir -p "$root/run/brimlock-test-lock"
        lock_env=(BRIMLOCK_TEST_LOCK=/run/brimlock-test-lock/$(basename "$BRIMLOCK_TEST_LOCK"))
    fi
    # A private mount and PID namespace: the mounts and anything the tests
    # leave running go with it.
    unshare "${net[@]}" --mount --pid --fork --kill-child --propagation private -- bash -c '
        root=$1 lock_dir=$2 n_env=$3
        ip link set lo up 2>/dev/null || true
        mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" &&
            mount --rbind /dev "$root/dev" &&
            mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm" || exit 125
        if [ -n "$lock_dir" ]; then mount --bind "$lock_dir" "$root/run/brimlock-test-lock" || exit 125; fi
        exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI=true "${@:4:$n_env}" \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            bash -c "cd /root/brimlock && exec \"\$@\"" in-root "${@:$((4 + n_env))}" </dev/null' \
        test-release "$root" "${BRIMLOCK_TEST_LOCK:+$(dirname "$BRIMLOCK_TEST_LOCK")}" \
        ${#lock_env[@]} "${lock_env[@]}" "$@"
}

# The root with the tests' packages, by install-deps.sh's contents and the
# week (so that the archive's updates come in).
test_tarball() {
    local key
    key=$( (cat "$src/tools/install-deps.sh"; date +%G-%V) | sha256sum | cut -c1-16)
    echo "$cache/debian-$suite-$arch-test-$key.tar.zst"
}
save_test_root() {
    local root=$1 out=$2
    say "caching the root with the tests' packages as $out"
    rm -f "$cache/debian-$suite-$arch-test-"*.tar.zst
    tar --numeric-owner -C "$root" --exclude=./root/brimlock --exclude='./var/cache/apt/archives/*.deb' \
        -cf - . | zstd -q -T0 -3 -o "$out.part"
    mv "$out.part" "$out"
}

main() {
    local t0 t work rc from=$tarball tests_root=
    t0=$(date +%s)
    mkdir -p "$cache"
    exec 9>"$cache/.lock-$suite"
    flock 9
    [ -s "$tarball" ] || build_root
    if [ ${#command[@]} -eq 0 ]; then
        tests_root=$(test_tarball)
        [ ! -s "$tests_root" ] || from=$tests_root
    fi
    work=$(mktemp -d /var/tmp/brimlock-release.XXXXXX)
    # shellcheck disable=SC2064
    trap "rm -rf --one-file-system '$work'" EXIT
    mkdir "$work/root"
    t=$SECONDS
    zstd -q -dc "$from" | tar --numeric-owner -xpf - -C "$work/root"
    write_apt_config "$work/root"
    git clone -q --no-hardlinks "$src" "$work/root/root/brimlock"
    echo "timing: release-root $((SECONDS - t)) s"
    say "Debian $suite ($(cat "$work/root/etc/debian_version")), $(git -C "$src" log -1 --format='%h %s' | cut -c1-60)"
    rc=0
    if [ -n "$tests_root" ]; then
        t=$SECONDS
        run_in_root "$work/root" bash tools/install-deps.sh test || rc=$?
        [ $rc -eq 0 ] && [ "$from" != "$tests_root" ] && save_test_root "$work/root" "$tests_root"
        flock -u 9
        # The guests' kernel is the one download the tests make: it comes
        # now, and the tests run without a network.
        [ $rc -eq 0 ] && { run_in_root "$work/root" bash tests/realstack/fetch_kernel.sh build/realstack-cache >/dev/null || rc=$?; }
        echo "timing: release-packages $((SECONDS - t)) s"
    fi
    if [ $rc -eq 0 ] && [ -n "$tests_root" ]; then
        say "running: bash tools/test.sh --normal"
        run_in_root "$work/root" --no-network bash tools/test.sh --normal || rc=$?
    elif [ $rc -eq 0 ]; then
        say "running: ${command[*]}"
        run_in_root "$work/root" "${command[@]}" || rc=$?
    fi
    say "Debian $suite: exit $rc after $(( $(date +%s) - t0 )) s"
    return $rc
}

main
