#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it:
#   - dpkg-deb lists the expected files, owned by root, with the right modes, and the
#     control fields (name, version, dependencies found from the binaries);
#   - lintian reports no error (its warnings are printed);
#   - as root, on a machine without the package: dpkg -i installs it, the programs and
#     the man page work, the user brevio exists and owns /var/lib/brevio, --set run by
#     root writes a file the service can read, systemd-analyze verifies the unit and
#     scores its sandbox; removing keeps the data folder, purging on request removes it.
# The machine is left as it was found, also when a check fails.
# Usage: check_package.sh BUILD_DIR VERSION. Exit 77: skipped.
set -uo pipefail
build=$1
version=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

for tool in cpack dpkg-deb; do
    command -v $tool >/dev/null || { echo "SKIP: $tool is missing (scripts/setup installs it)"; exit 77; }
done
work=$(mktemp -d)
installed_here=0
cleanup() {
    if [ $installed_here = 1 ]; then
        BREVIO_PURGE_DATA=yes dpkg --purge brevio >/dev/null 2>&1
        getent passwd brevio >/dev/null && deluser --system brevio >/dev/null 2>&1
        getent group brevio >/dev/null && delgroup --system brevio >/dev/null 2>&1
        rm -rf /var/lib/brevio
    fi
    rm -rf "$work"
}
trap cleanup EXIT

arch=$(dpkg --print-architecture)
deb="$work/brevio_${version}_${arch}.deb"
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no $deb"; ls "$work"; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Contents: "mode owner/group path" of every entry.
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/contents"
expect() { # expect MODE PATH
    grep -qx -- "$1 root/root ./$2" "$work/contents" || fail "no $1 root/root $2"
}
for p in brevio skerra vpctl; do expect -rwxr-xr-x "usr/bin/$p"; done
for f in usr/share/brevio/English.ini usr/share/brevio/ReadMe.md usr/share/applications/brevio.desktop \
    usr/share/icons/hicolor/scalable/apps/brevio.svg usr/share/icons/hicolor/256x256/apps/brevio.png \
    usr/share/man/man1/brevio.1.gz usr/share/man/man1/skerra.1.gz usr/share/man/man1/vpctl.1.gz \
    usr/share/doc/brevio/copyright usr/share/doc/brevio/changelog.gz usr/lib/systemd/system/brevio.service; do
    expect -rw-r--r-- "$f"
done
grep -q '/vpsim$' "$work/contents" && fail "vpsim is a development tool, not for the package"
awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") { print "FAIL: " $0; bad = 1 } END { exit bad }' \
    "$work/contents" || fail "entries not root-owned, or folders not 0755"
echo "ok: contents, owners and modes"

field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = brevio
check "version $version" test "$(field Version)" = "$version"
check "dependencies found from the binaries" grep -q 'libqt6core6' <<<"$(field Depends)"
check "adduser for the maintainer scripts" grep -q 'adduser' <<<"$(field Depends)"
check "a description" grep -q 'Davis Vantage Pro' <<<"$(field Description)"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf -)
for s in postinst prerm postrm; do
    # The listing is taken whole first: grep -q leaving a pipe early would fail it under pipefail.
    grep -q -- "-rwxr-xr-x root/root .*$s\$" <<<"$control" || fail "$s not 0755"
done

if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 --display-info "$deb" >"$work/lintian" 2>&1
    echo "lintian:"; sed 's/^/  /' "$work/lintian"
    grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
else
    echo "SKIP: lintian is missing (scripts/setup installs it)"
fi

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: installing the package needs root"
    [ $failures = 0 ] || exit 1
    exit 77
fi
if dpkg -s brevio >/dev/null 2>&1 || getent passwd brevio >/dev/null || [ -e /var/lib/brevio ]; then
    echo "SKIP: brevio is already installed on this machine (or its user or data folder exists); not touched"
    [ $failures = 0 ] || exit 1
    exit 0
fi
installed_here=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; exit 1; }
echo "ok: dpkg -i"
check "brevio --version" test "$(/usr/bin/brevio --version)" = "Brevio $version"
check "vpctl --help" bash -c '/usr/bin/vpctl --help | grep -q "Usage: vpctl"'
check "man brevio" bash -c 'MANPAGER=cat MANWIDTH=80 man brevio 2>/dev/null | grep -q "ONE BREVIO PER DATA FOLDER"'
check "the user brevio" bash -c "getent passwd brevio >/dev/null"
check "brevio in dialout" bash -c 'id -nG brevio | grep -qw dialout'
check "brevio owns /var/lib/brevio" test "$(stat -c %U:%a /var/lib/brevio)" = brevio:750
check "the service is not enabled at install" test ! -e /etc/systemd/system/multi-user.target.wants/brevio.service

# Root sets a port and a password for the service: the files stay the user brevio's.
out=$(/usr/bin/brevio --data-dir /var/lib/brevio --set COM.TcpPort=5512 Wunderground.WunderPassword=pkg-Secret 2>&1)
check "--set as root" test $? = 0
grep -q pkg-Secret <<<"$out" && fail "the password was echoed"
check "the settings file is the service's" test "$(stat -c %U /var/lib/brevio/Tolvane.ini)" = brevio
check "the key is the service's" test "$(stat -c %U:%a /var/lib/brevio/.config/brevio/credential.key)" = brevio:600
grep -q pkg-Secret /var/lib/brevio/Tolvane.ini && fail "the password is stored in the clear"
check "the service user reads it back" test "$(runuser -u brevio -- /usr/bin/brevio --data-dir /var/lib/brevio --get COM.TcpPort)" = 5512

if command -v systemd-analyze >/dev/null; then
    unit=/usr/lib/systemd/system/brevio.service
    if systemd-analyze verify "$unit" >"$work/verify" 2>&1; then
        echo "ok: systemd-analyze verify"
    else
        cat "$work/verify"; fail "systemd-analyze verify"
    fi
    if systemd-analyze security --offline=true "$unit" >"$work/security" 2>&1; then
        echo "systemd-analyze security: $(grep -o 'Overall exposure level.*' "$work/security")"
    else
        echo "SKIP: systemd-analyze security --offline cannot run here"
    fi
else
    echo "SKIP: systemd-analyze is missing (scripts/setup installs systemd)"
fi

dpkg -r brevio >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
check "removed: the programs are gone" test ! -e /usr/bin/brevio
check "removed: the data folder stays" test -f /var/lib/brevio/Tolvane.ini
dpkg --purge brevio >/dev/null 2>&1 || fail "dpkg --purge"
check "purged: the data folder stays unless asked" test -f /var/lib/brevio/Tolvane.ini
dpkg -i "$deb" >/dev/null 2>&1 || fail "dpkg -i again"
check "installed again over the old data" test "$(/usr/bin/brevio --data-dir /var/lib/brevio --get COM.TcpPort)" = 5512
BREVIO_PURGE_DATA=yes dpkg --purge brevio >/dev/null 2>&1 || fail "dpkg --purge with BREVIO_PURGE_DATA=yes"
check "purged on request: no data folder" test ! -e /var/lib/brevio
check "purged on request: no user" bash -c '! getent passwd brevio >/dev/null'
check "purged: dpkg knows no brevio" bash -c '! dpkg -s brevio >/dev/null 2>&1'

[ $failures = 0 ] && echo "package checks passed" || { echo "$failures package checks failed"; exit 1; }
