#!/bin/bash
# The guest runner's choice of accelerator, with a fake QEMU first on PATH:
# a machine without KVM, one where KVM runs a guest, one where /dev/kvm
# opens but a guest never prints (the runner must not wait out its
# time-out), and one where QEMU refuses KVM at once.
set -uo pipefail

here=$(dirname "$(readlink -f "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$here/fake-qemu-system-x86_64" "$work/bin/qemu-system-x86_64"
touch "$work/initrd" "$work/initrd.vmlinuz" "$work/kvm"

failures=0
check() {  # name device fake_kvm want_accel want_why want_calls
    local name=$1 dev=$2 mode=$3 want=$4 why=$5 calls=$6 out rc
    : >"$work/qemu.log"
    out=$(PATH="$work/bin:$PATH" FAKE_QEMU_LOG="$work/qemu.log" FAKE_KVM=$mode \
          REALSTACK_KVM_DEVICE=$dev \
          bash "$here/../run_guest.sh" --initrd "$work/initrd" --scenarios x \
              --log "$work/guest.log" --timeout 60 2>&1)
    rc=$?
    local got_calls
    got_calls=$(paste -sd, "$work/qemu.log")
    if [ $rc -ne 0 ] || ! grep -q "^realstack: accel $want: .*$why" <<<"$out" ||
       [ "$got_calls" != "$calls" ]; then
        echo "FAIL $name: exit $rc, QEMU calls '$got_calls' (want '$calls'), output:"
        echo "$out"
        failures=$((failures + 1))
    else
        grep '^realstack: accel' <<<"$out" | sed "s/^/PASS $name: /"
    fi
}

check no-kvm     "$work/none" works tcg "no $work/none"            "tcg initrd"
check kvm-works  "$work/kvm"  works kvm "printed the kernel banner" "kvm probe,kvm initrd"
check kvm-hangs  "$work/kvm"  hangs tcg "printed nothing within 10 s (QEMU: .*CPUID" \
                                                                   "kvm probe,tcg initrd"
check kvm-fails  "$work/kvm"  fails tcg "ended without .*failed to initialize kvm" \
                                                                   "kvm probe,tcg initrd"
exit $((failures > 0))
