#!/bin/busybox sh
# /init of the real-stack test guest. Loads the USB host, HID and gadget
# modules, starts two emulated devices on the two dummy_hcd controllers (the
# lens, and a look-alike with the lens's ids from another maker), runs the
# scenarios named on the kernel command line (scenarios=a,b,...) through
# the engine and the real hidapi, and powers off.
/bin/busybox --install -s /bin
export PATH=/bin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/null >/dev/console 2>&1
mount -t tmpfs tmpfs /tmp

finish() {
    echo "REALSTACK-END: $1"
    sync
    poweroff -f
}

while read -r ko args; do
    # shellcheck disable=SC2086
    insmod "$ko" $args || echo "realstack: insmod $ko failed"
done < /lib/modules/load.list
mount -t configfs configfs /sys/kernel/config || finish "no configfs"

for udc in dummy_udc.0 dummy_udc.1; do
    [ -e "/sys/class/udc/$udc" ] || finish "no $udc"
done

# The look-alike sits on the first controller, so the host lists it first.
realstack_lens_gadget --name other --udc dummy_udc.0 --socket /tmp/other.sock \
    --manufacturer "VORDANE OPTICS" --product Halvex-40R --serial 01070001 &
other_pid=$!
realstack_lens_gadget --name lens --udc dummy_udc.1 --socket /tmp/lens.sock \
    --manufacturer VORDANE --product Halvex-40R --serial 01070000 &
lens_pid=$!

n=0
while [ ! -S /tmp/lens.sock ] || [ ! -S /tmp/other.sock ]; do
    n=$((n + 1))
    [ $n -gt 200 ] && finish "gadgets did not start"
    sleep 0.05
done

# shellcheck disable=SC2154
realstack_probe --lens /tmp/lens.sock --other /tmp/other.sock --packages /data \
    $(echo "${scenarios:-all}" | tr ',' ' ')
rc=$?
kill "$other_pid" "$lens_pid" 2>/dev/null
finish "rc=$rc"
