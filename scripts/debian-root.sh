# shellcheck shell=bash
# A clean Debian 12 root for the package checks, sourced by tests/package/check_package.sh,
# scripts/cross-smoke and scripts/install-size (not run by itself). The root is made once
# with debootstrap from the mirror apt uses here and kept as a tarball under
# /var/cache/brevio-test (BREVIO_ROOT_CACHE); each run unpacks a fresh copy, so nothing a
# run installs or leaves behind reaches the next one or the machine itself. The packages
# apt downloads into a copy are kept beside the tarball too, so a later run installs the
# same dependencies without downloading them again. A root of another architecture
# (arm64, armhf) is made with debootstrap --foreign and its second stage run under
# qemu-user-static through binfmt_misc. The mirror is the one apt uses here
# (BREVIO_DEBIAN_MIRROR overrides it). Needs root.
#
#   debian_root_usable ARCH VARIANT   0 when that root can be had (cached, or debootstrap
#                                  and the mirror are there); otherwise prints why, returns 1
#   debian_root_unpack ARCH VARIANT DEST   a fresh copy in DEST (made and cached first)
#   debian_root_mount DEST / debian_root_unmount DEST   /proc and the device nodes
#   debian_root_apt DEST ARGS...   apt-get in DEST with the kept downloads, keeping new ones
#   debian_root_remove DEST        unmounts and removes DEST, never crossing a mount

debian_root_cache=${BREVIO_ROOT_CACHE:-/var/cache/brevio-test}
debian_root_mirror=$(sed -n 's/^URIs: \(http[^ ]*debian\)$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
debian_root_mirror=${BREVIO_DEBIAN_MIRROR:-${debian_root_mirror:-http://deb.debian.org/debian}}

debian_root_tarball() { echo "$debian_root_cache/bookworm-$1-$2.tar"; }

debian_root_usable() {
    local arch=$1 variant=$2
    [ -f "$(debian_root_tarball "$arch" "$variant")" ] && return 0
    command -v debootstrap >/dev/null || { echo "debootstrap is missing (scripts/setup test installs it)"; return 1; }
    # A short look at the mirror first, so an unreachable one is one line and not a long wait.
    if ! timeout 20 python3 -c "import urllib.request,sys; urllib.request.urlopen(sys.argv[1], timeout=15)" \
        "$debian_root_mirror/dists/bookworm/Release" 2>/dev/null; then
        echo "the Debian mirror $debian_root_mirror does not answer"
        return 1
    fi
    if [ "$arch" != "$(dpkg --print-architecture)" ] && [ ! -e "/proc/sys/fs/binfmt_misc/qemu-$(debian_root_qemu "$arch")" ]; then
        echo "no binfmt_misc entry for $arch (install qemu-user-static and binfmt-support)"
        return 1
    fi
    return 0
}

debian_root_qemu() {
    case $1 in
    arm64) echo aarch64 ;;
    armhf) echo arm ;;
    *) echo "$1" ;;
    esac
}

# Makes the cached tarball of ARCH and VARIANT (minbase, or "default": debootstrap's own
# default, what a fresh system has) when it is not there; one maker at a time.
debian_root_make() {
    local arch=$1 variant=$2 tarball tmp
    tarball=$(debian_root_tarball "$arch" "$variant")
    mkdir -p "$debian_root_cache"
    (
        flock 9
        [ -f "$tarball" ] && exit 0
        tmp=$(mktemp -d "$debian_root_cache/make.XXXXXX")
        trap 'debian_root_remove "$tmp"' EXIT
        local args=(--arch="$arch")
        [ "$variant" = minbase ] && args+=(--variant=minbase)
        local foreign=0
        [ "$arch" != "$(dpkg --print-architecture)" ] && foreign=1 && args+=(--foreign)
        echo "debian-root: making a Debian 12 $arch root ($variant) in $debian_root_cache, once" >&2
        local start=$SECONDS
        timeout 1200 debootstrap "${args[@]}" bookworm "$tmp/root" "$debian_root_mirror" >"$tmp/log" 2>&1 ||
            { tail -5 "$tmp/log" >&2; echo "debian-root: debootstrap failed" >&2; exit 1; }
        if [ $foreign = 1 ]; then
            timeout 1800 chroot "$tmp/root" /debootstrap/debootstrap --second-stage >"$tmp/log2" 2>&1 ||
                { tail -5 "$tmp/log2" >&2; echo "debian-root: the second stage failed" >&2; exit 1; }
        fi
        # The same suites as this machine (updates, security), whose libraries the packages
        # were built against.
        rm -f "$tmp/root/etc/apt/sources.list"
        cp /etc/apt/sources.list.d/debian.sources "$tmp/root/etc/apt/sources.list.d/"
        # Nothing here must survive a power cut: dpkg need not sync every file.
        echo force-unsafe-io >"$tmp/root/etc/dpkg/dpkg.cfg.d/brevio-test-unsafe-io"
        # Without systemd nothing may be started by a maintainer script's invoke-rc.d.
        printf '#!/bin/sh\nexit 101\n' >"$tmp/root/usr/sbin/policy-rc.d"
        chmod 0755 "$tmp/root/usr/sbin/policy-rc.d"
        debian_root_mount "$tmp/root"
        timeout 300 chroot "$tmp/root" apt-get update -qq >"$tmp/log3" 2>&1 ||
            { debian_root_unmount "$tmp/root"; tail -5 "$tmp/log3" >&2; echo "debian-root: apt-get update failed" >&2; exit 1; }
        chroot "$tmp/root" apt-get clean
        debian_root_unmount "$tmp/root"
        tar --numeric-owner -C "$tmp/root" -cf "$tmp/root.tar" . && mv "$tmp/root.tar" "$tarball"
        echo "debian-root: made $(basename "$tarball") ($(du -m "$tarball" | cut -f1) MB) in $((SECONDS - start)) s" >&2
    ) 9>"$tarball.lock"
}

debian_root_unpack() {
    local arch=$1 variant=$2 dest=$3
    debian_root_make "$arch" "$variant" || return 1
    mkdir -p "$dest"
    tar --numeric-owner -C "$dest" -xpf "$(debian_root_tarball "$arch" "$variant")"
}

debian_root_mount() {
    local dest=$1 d name major minor
    mountpoint -q "$dest/proc" || mount -t proc proc "$dest/proc"
    # Device nodes of its own rather than the machine's /dev bound in: removing the root
    # can then never reach the machine's devices.
    for d in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
        IFS=: read -r name major minor <<<"$d"
        [ -c "$dest/dev/$name" ] || { rm -f "$dest/dev/$name"; mknod -m 0666 "$dest/dev/$name" c "$major" "$minor"; }
    done
}

debian_root_unmount() {
    local dest=$1
    mountpoint -q "$dest/proc" && umount "$dest/proc"
    ! mountpoint -q "$dest/proc"
}

debian_root_apt() {
    local dest=$1 arch keep
    shift
    arch=$(chroot "$dest" dpkg --print-architecture)
    keep="$debian_root_cache/debs-$arch"
    mkdir -p "$keep"
    find "$keep" -maxdepth 1 -name '*.deb' -exec cp -t "$dest/var/cache/apt/archives/" {} + 2>/dev/null
    DEBIAN_FRONTEND=noninteractive timeout 900 chroot "$dest" apt-get "$@"
    local rc=$?
    (
        flock 9
        find "$dest/var/cache/apt/archives" -maxdepth 1 -name '*.deb' ! -name 'brevio*' -exec cp -n -t "$keep/" {} + 2>/dev/null
    ) 9>"$debian_root_cache/.lock-debs"
    return $rc
}

debian_root_remove() {
    local dest=$1
    [ -d "$dest" ] || return 0
    debian_root_unmount "$dest" 2>/dev/null
    # --one-file-system: a mount left inside is never entered.
    rm -rf --one-file-system "$dest"
}
