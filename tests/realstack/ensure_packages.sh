# Sourced by the real-stack scripts: installs the Debian packages they use
# when a tool is missing, so that a fresh machine needs no manual step.
#
#   ensure_packages PACKAGE:COMMAND ...
# COMMAND is a program name looked up in PATH (and /sbin, /usr/sbin) or an
# absolute file that the package provides.

ensure_packages() {
    local missing=() pair pkg cmd
    for pair in "$@"; do
        pkg=${pair%%:*}
        cmd=${pair#*:}
        if [ "${cmd#/}" != "$cmd" ]; then
            [ -e "$cmd" ] && continue
        elif PATH="$PATH:/sbin:/usr/sbin" command -v "$cmd" >/dev/null 2>&1; then
            continue
        fi
        missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    install_packages "${missing[@]}"
}

install_packages() {
    echo "realstack: installing $*" >&2
    apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@" >&2
}

# busybox (dynamic) also provides /bin/busybox; the guest needs the static one.
busybox_is_static() {
    [ -x /bin/busybox ] && ! ldd /bin/busybox >/dev/null 2>&1
}
