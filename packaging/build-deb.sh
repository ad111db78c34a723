#!/usr/bin/env bash
# Builds the Debian package of Brimlock from this tree:
#   bash packaging/build-deb.sh [BUILD_DIR]
# leaves BUILD_DIR/brimlock_<version>_<arch>.deb (BUILD_DIR: build-deb), built
# with the flags dpkg-buildflags gives Debian's packages, all hardening on.
# Installs the missing Debian packages first (with sudo when not root).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$src/build-deb"}
jobs=$(nproc)
say() { printf '\n== build-deb: %s\n' "$*"; }

say "checking the build dependencies"
bash "$src/tools/install-deps.sh" build
# CPack computes the dependencies with dpkg-shlibdeps and finds ELF files with
# file; appstreamcli tells which form of metainfo this release's AppStream takes.
missing=()
for p in dpkg-dev file appstream; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Debian's own compiler and linker flags, hardening included, handed to CMake
# the way Debian's package helpers do: build type None so nothing is added,
# CPPFLAGS folded into the compiler flags. Asked from the source folder, so
# the file prefix map makes the recorded paths relative to it.
buildflag() { (cd "$src" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
cppflags=$(buildflag CPPFLAGS)
cflags="$cppflags $(buildflag CFLAGS)"
cxxflags="$cppflags $(buildflag CXXFLAGS)"
ldflags=$(buildflag LDFLAGS)
# Only what the package holds is built, with every core; CPack's own step
# before it installs would otherwise build every target, the tests
# included, one at a time and without a word.
say "configuring $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=None -DBRIMLOCK_HARDENING=OFF \
      -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
      -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
      -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
say "building the program, its icons and its manual page with $jobs jobs"
cmake --build "$build" -j"$jobs" --target brimlock brimlock_icons brimlock_docs
say "packaging"
cd "$build"
cpack -G DEB
ls -l "$build"/brimlock_*.deb
