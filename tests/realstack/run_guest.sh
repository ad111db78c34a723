#!/bin/bash
# Boots the test guest under QEMU (KVM where it really runs a guest, else
# TCG; see pick_accel.sh), runs the named scenarios in it and collects one
# result line per scenario from the serial console. Exit status 0 when every
# named scenario passed.
#
# Usage: run_guest.sh --initrd FILE --scenarios a,b,... --log FILE [--timeout SECONDS]
# The kernel is FILE.vmlinuz, as build_initramfs.sh leaves it.
set -uo pipefail

here=$(dirname "$(readlink -f "$0")")
# shellcheck source=ensure_packages.sh
. "$here/ensure_packages.sh"
# shellcheck source=pick_accel.sh
. "$here/pick_accel.sh"

initrd= scenarios= log= timeout_s=240
while [ $# -gt 0 ]; do
    case $1 in
        --initrd) initrd=$2 ;;
        --scenarios) scenarios=$2 ;;
        --log) log=$2 ;;
        --timeout) timeout_s=$2 ;;
        *) echo "run_guest: unknown argument $1" >&2; exit 2 ;;
    esac
    shift 2
done
[ -n "$initrd" ] && [ -n "$scenarios" ] && [ -n "$log" ] || {
    echo "usage: run_guest.sh --initrd FILE --scenarios a,b,... --log FILE [--timeout S]" >&2
    exit 2
}
[ -f "$initrd" ] && [ -f "$initrd.vmlinuz" ] || {
    echo "run_guest: $initrd or its kernel is missing (build_initramfs.sh makes them)" >&2
    exit 2
}

ensure_packages qemu-system-x86:qemu-system-x86_64 coreutils:timeout

pick_accel "$initrd.vmlinuz"
echo "realstack: accel $accel: $accel_why"

start=$(date +%s%N)
# No network, no display, no disks: a serial console and the initramfs.
timeout -k 10 "$timeout_s" qemu-system-x86_64 \
    -machine pc -accel "$accel" -m 1024 -smp 1 \
    -nodefaults -no-user-config -display none -no-reboot \
    -serial stdio \
    -kernel "$initrd.vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 scenarios=$scenarios" \
    </dev/null >"$log.raw" 2>&1
qemu_rc=$?
ms=$(( ($(date +%s%N) - start) / 1000000 ))
elapsed="$((ms / 1000)).$(( (ms % 1000) / 100 ))"

# The firmware and the kernel write terminal escape codes and CR/LF.
sed -e 's/\x1b\[[0-9;?]*[ -\/]*[@-~]//g' -e 's/\x1b[@-Z\\-_]//g' -e 's/\r//g' "$log.raw" > "$log"

failed=0
grep -a 'REALSTACK: ' "$log" | sed 's/^.*\(REALSTACK: \)/\1/'
for s in ${scenarios//,/ }; do
    [ "$s" = all ] && continue  # judged by the probe's exit status alone
    if ! grep -aq "REALSTACK: $s PASS" "$log"; then
        grep -aq "REALSTACK: $s FAIL" "$log" || echo "REALSTACK: $s FAIL: no result (guest log: $log)"
        failed=1
    fi
done
if ! grep -aq 'REALSTACK-END: rc=0' "$log"; then
    failed=1
    [ "$qemu_rc" -eq 124 ] && echo "realstack: the guest did not finish within ${timeout_s} s"
fi
echo "realstack: guest ran ${elapsed} s (qemu exit $qemu_rc, accel $accel)"
if [ $failed -ne 0 ]; then
    echo "---- guest console ($log) ----"
    grep -av '^$' "$log" | tail -n 80
fi
exit $failed
