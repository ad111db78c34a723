# Sourced by run_guest.sh: chooses QEMU's accelerator for the test guest.
#
#   pick_accel KERNEL
# sets `accel` (kvm or tcg) and `accel_why` (one line saying why).
#
# A writable /dev/kvm is not enough: on some hosts KVM opens fine, QEMU warns
# about a CPU feature the host lacks, and the guest never runs a single
# instruction. So KVM is used only when a test boot of KERNEL under it prints
# the kernel's banner within a few seconds; otherwise TCG, which always works.
# REALSTACK_KVM_DEVICE names another device file, for the runner's own test.

KVM_PROBE_SECONDS=10

pick_accel() {
    local kernel=$1 dev=${REALSTACK_KVM_DEVICE:-/dev/kvm}
    if [ ! -e "$dev" ]; then
        accel=tcg accel_why="no $dev"
        return
    fi
    if [ ! -w "$dev" ]; then
        accel=tcg accel_why="$dev is not writable"
        return
    fi
    local out pid start ms i seen=0 ended=0
    out=$(mktemp)
    start=$(date +%s%N)
    # No initrd: the kernel prints its banner, panics for want of a root
    # file system, and -no-reboot ends QEMU; it is stopped at the banner.
    qemu-system-x86_64 -machine pc -accel kvm -m 256 -smp 1 \
        -nodefaults -no-user-config -display none -no-reboot -serial stdio \
        -kernel "$kernel" -append "console=ttyS0 earlyprintk=serial panic=-1" \
        </dev/null >"$out" 2>&1 &
    pid=$!
    for ((i = 0; i < KVM_PROBE_SECONDS * 10; i++)); do
        if grep -aq 'Linux version' "$out"; then seen=1; break; fi
        kill -0 "$pid" 2>/dev/null || { ended=1; break; }
        sleep 0.1
    done
    ms=$(( ($(date +%s%N) - start) / 1000000 ))
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    if [ "$seen" = 1 ]; then
        accel=kvm accel_why="a test boot under KVM printed the kernel banner in $((ms / 1000)).$(( (ms % 1000) / 100 )) s"
    else
        local said what="printed nothing within ${KVM_PROBE_SECONDS} s"
        [ "$ended" = 1 ] && what="ended without printing the kernel banner"
        said=$(grep -a -m1 -iE 'warning|error|fail|support' "$out" | cut -c1-160)
        accel=tcg accel_why="$dev is writable, but a test boot under KVM $what${said:+ (QEMU: $said)}"
    fi
    rm -f "$out"
}
