# Sourced by the accessibility runners: fresh home, data, state and runtime
# folders for one private D-Bus session, removed when the runner exits.
#
# The program's logout lock starts the desktop portal on the session bus
# where it is installed, and the portal asks the document portal for its
# mount point (from version 1.18 on it serves nothing without the answer).
# The real document portal would FUSE-mount <runtime>/doc, which outlives
# the bus for a moment and cannot be removed; python3-dbusmock stands in for
# it instead, answering without a mount, through a service of that name in
# the session's own data folder, which the bus reads before the system's.
# Should a mount be there all the same, it is unmounted before the folder
# goes, and a folder that cannot be removed is only reported: the runner's
# verdict is its test's.
work=$(mktemp -d)
mkdir -m 700 "$work/runtime"
mkdir -p "$work/data/dbus-1/services"
stand_in=$(cd "$(dirname "${BASH_SOURCE[0]}")/../gui" && pwd)/documents_portal.py
printf '[D-BUS Service]\nName=org.freedesktop.portal.Documents\nExec=/bin/sh -c %s\n' \
    "'DBUS_SESSION_BUS_ADDRESS=\$DBUS_STARTER_ADDRESS exec /usr/bin/python3 -m dbusmock --template $stand_in'" \
    >"$work/data/dbus-1/services/org.freedesktop.portal.Documents.service"
export XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS

# The mount is found in the mount table, never by a look at the folder: a
# look waits for ever on a document portal that hangs. Its unmount is lazy
# and takes the path as given, for the same reason.
remove_session_folders() {
    local doc=$work/runtime/doc
    [ -n "${KEEP:-}" ] && { echo "kept: $work"; return 0; }
    if awk -v d="$doc" '$5 == d { found = 1 } END { exit !found }' /proc/self/mountinfo; then
        umount -l -c "$doc" 2>/dev/null || fusermount3 -u -z "$doc" 2>/dev/null ||
            fusermount -u -z "$doc" 2>/dev/null || echo "note: $doc could not be unmounted" >&2
    fi
    rm -rf --one-file-system "$work" 2>/dev/null || echo "note: $work could not be removed" >&2
    return 0
}
trap remove_session_folders EXIT
