#!/usr/bin/env bash
# Builds the Debian packages (brevio and brevio-desktop) from a build folder and checks them:
#   - dpkg-deb lists the expected files of each, owned by root, with the right modes; the
#     headless brevio holds no window and needs no Widgets, Charts, Gui or GL library
#     (its control fields and its binary's own needs); brevio-desktop depends on brevio of
#     the same version; the two service units differ only where an instance must;
#   - lintian reports no error (its warnings are printed);
#   - as root, on a machine without the packages: brevio alone installs and runs headless,
#     brevio-desktop adds the window; the user brevio owns /var/lib/brevio, --set run by
#     root writes a file the service can read, systemd-analyze verifies the units;
#   - an upgrade over a running service (a stand-in for systemd's service manager records
#     what the maintainer scripts ask of it and does it): the service is restarted with
#     the new program, which takes up the console link and the web page again, with the
#     settings, the history and the sealed password as they were; a fresh install and an
#     upgrade with the service stopped start nothing;
#   - removing keeps the data folder, purging on request removes it.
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
chmod 0755 "$work"
installed_here=0
sim=""
stop_service() {
    if [ -s "$work/service.pid" ]; then
        kill "$(cat "$work/service.pid")" 2>/dev/null
        while kill -0 "$(cat "$work/service.pid")" 2>/dev/null; do sleep 0.1; done
        : >"$work/service.pid"
    fi
}
cleanup() {
    stop_service
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    if [ $installed_here = 1 ]; then
        BREVIO_PURGE_DATA=yes dpkg --purge brevio-desktop brevio >/dev/null 2>&1
        getent passwd brevio >/dev/null && deluser --system brevio >/dev/null 2>&1
        getent group brevio >/dev/null && delgroup --system brevio >/dev/null 2>&1
        rm -rf /var/lib/brevio
    fi
    rm -rf "$work"
}
trap cleanup EXIT

arch=$(dpkg --print-architecture)
deb="$work/brevio_${version}_${arch}.deb"
desktop_deb="$work/brevio-desktop_${version}_${arch}.deb"
(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
for d in "$deb" "$desktop_deb"; do
    [ -f "$d" ] || { echo "FAIL: no $d"; ls "$work"; exit 1; }
    echo "package: $(basename "$d"), $(stat -c %s "$d") bytes, installed $(dpkg-deb -f "$d" Installed-Size) KiB"
done

# Contents: "mode owner/group path" of every entry.
contents() { dpkg-deb -c "$1" | awk '{ print $1, $2, $6 }'; }
contents "$deb" >"$work/contents"
contents "$desktop_deb" >"$work/contents-desktop"
expect() { # expect LISTING MODE PATH
    grep -qx -- "$2 root/root ./$3" "$1" || fail "$(basename "$1"): no $2 root/root $3"
}
for p in brevio skerra vpctl; do expect "$work/contents" -rwxr-xr-x "usr/bin/$p"; done
for f in usr/share/brevio/English.ini usr/share/brevio/ReadMe.md \
    usr/share/man/man1/brevio.1.gz usr/share/man/man1/skerra.1.gz usr/share/man/man1/vpctl.1.gz \
    usr/share/doc/brevio/copyright usr/share/doc/brevio/changelog.gz usr/lib/systemd/system/brevio.service \
    usr/lib/systemd/system/brevio@.service usr/lib/udev/rules.d/60-brevio-vantage.rules; do
    expect "$work/contents" -rw-r--r-- "$f"
done
expect "$work/contents-desktop" -rwxr-xr-x usr/bin/brevio-window
for f in usr/share/applications/brevio.desktop usr/share/icons/hicolor/scalable/apps/brevio.svg \
    usr/share/icons/hicolor/256x256/apps/brevio.png usr/share/doc/brevio-desktop/copyright; do
    expect "$work/contents-desktop" -rw-r--r-- "$f"
done
grep -E 'brevio-window|applications/|icons/' "$work/contents" && fail "the window's files are in brevio"
grep -E 'usr/bin/(brevio|skerra|vpctl)$' "$work/contents-desktop" && fail "brevio's programs are in brevio-desktop"
grep -q '/vpsim$' "$work/contents" && fail "vpsim is a development tool, not for the package"
for c in "$work/contents" "$work/contents-desktop"; do
    awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x") { print "FAIL: " $0; bad = 1 } END { exit bad }' \
        "$c" || fail "entries not root-owned, or folders not 0755"
done
echo "ok: contents, owners and modes"

field() { dpkg-deb -f "$1" "$2"; }
check "package names" test "$(field "$deb" Package) $(field "$desktop_deb" Package)" = "brevio brevio-desktop"
check "version $version" test "$(field "$deb" Version) $(field "$desktop_deb" Version)" = "$version $version"
check "dependencies found from the binaries" grep -q 'libqt6core6' <<<"$(field "$deb" Depends)"
check "adduser for the maintainer scripts" grep -q 'adduser' <<<"$(field "$deb" Depends)"
check "a description" grep -q 'Davis Vantage Pro' <<<"$(field "$deb" Description)"
desktop_libs='libqt6widgets|libqt6gui|libqt6charts|libqt6opengl|libgl|libegl|libopengl|libxcb|libx11'
echo "brevio depends on: $(field "$deb" Depends)"
grep -Eq "$desktop_libs" <<<"$(field "$deb" Depends)" && fail "brevio depends on a desktop library"
check "brevio-desktop depends on brevio $version" grep -q "brevio (= $version)" <<<"$(field "$desktop_deb" Depends)"
check "brevio-desktop has the window's libraries" grep -q 'libqt6widgets6' <<<"$(field "$desktop_deb" Depends)"
mkdir -p "$work/x" && dpkg-deb -x "$deb" "$work/x"
needed=$(readelf -d "$work/x/usr/bin/brevio" 2>/dev/null | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
check "the headless brevio needs Qt Core" grep -q 'libQt6Core' <<<"$needed"
grep -Eiq 'Qt6Widgets|Qt6Gui|Qt6Charts|Qt6OpenGL|libGL|libEGL|libOpenGL' <<<"$needed" &&
    fail "the headless brevio links a desktop library: $(tr '\n' ' ' <<<"$needed")"
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -tvf -)
for s in postinst prerm postrm; do
    # The listing is taken whole first: grep -q leaving a pipe early would fail it under pipefail.
    grep -q -- "-rwxr-xr-x root/root .*$s\$" <<<"$control" || fail "$s not 0755"
done
# The units differ only in the lines an instance needs (and their comments).
unit_lines() { grep -v -E '^#|^Description=|^ExecStart=|^StateDirectory=|^WorkingDirectory=' "$1"; }
check "brevio@.service is brevio.service but for the instance lines" \
    diff <(unit_lines "$work/x/usr/lib/systemd/system/brevio.service") \
    <(unit_lines "$work/x/usr/lib/systemd/system/brevio@.service")
check "the unit waits for time-sync.target" grep -qx 'After=time-sync.target' "$work/x/usr/lib/systemd/system/brevio.service"
check "the udev rule: /dev/vantage, group dialout, the CP210x ids" grep -q \
    'ATTRS{idVendor}=="10c4", ATTRS{idProduct}=="ea60", SYMLINK+="vantage", GROUP="dialout"' \
    "$work/x/usr/lib/udev/rules.d/60-brevio-vantage.rules"

if command -v lintian >/dev/null; then
    lintian --tag-display-limit 0 --display-info "$deb" "$desktop_deb" >"$work/lintian" 2>&1
    echo "lintian:"; sed 's/^/  /' "$work/lintian"
    grep -q '^E: ' "$work/lintian" && fail "lintian reports errors"
else
    echo "SKIP: lintian is missing (scripts/setup installs it)"
fi

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: installing the packages needs root"
    [ $failures = 0 ] || exit 1
    exit 77
fi
if dpkg -s brevio >/dev/null 2>&1 || dpkg -s brevio-desktop >/dev/null 2>&1 || getent passwd brevio >/dev/null ||
    [ -e /var/lib/brevio ]; then
    echo "SKIP: brevio is already installed on this machine (or its user or data folder exists); not touched"
    [ $failures = 0 ] || exit 1
    exit 0
fi

# The stand-in for systemd's service manager, first on PATH for the maintainer scripts: it
# records what they ask, and for try-restart does what systemd does, restarting the
# "service" (brevio run as the unit runs it) only when it runs.
mkdir -p "$work/fakebin"
cat >"$work/fakebin/deb-systemd-invoke" <<EOF
#!/bin/sh
echo "\$*" >>"$work/invoke.log"
[ "\$1" = try-restart ] || exit 0
pid=\$(cat "$work/service.pid" 2>/dev/null)
[ -n "\$pid" ] && kill -0 "\$pid" 2>/dev/null || exit 0
kill "\$pid"
while kill -0 "\$pid" 2>/dev/null; do sleep 0.1; done
$work/fakebin/run-service
EOF
# The service as its unit runs it: the user brevio, whose home is the data folder; setpriv
# and env take the process over, so its id is brevio's.
cat >"$work/fakebin/run-service" <<EOF
#!/bin/sh
cd /var/lib/brevio || exit 1
env HOME=/var/lib/brevio setpriv --reuid=brevio --regid=brevio --init-groups \\
    /usr/bin/brevio --headless --quiet --data-dir /var/lib/brevio </dev/null >/dev/null 2>>"$work/service.err" &
echo \$! >"$work/service.pid"
EOF
chmod 0755 "$work/fakebin/run-service"
chmod 0755 "$work/fakebin/deb-systemd-invoke"
: >"$work/invoke.log"
export PATH="$work/fakebin:$PATH"
start_service() { "$work/fakebin/run-service"; }
wait_for() { # wait_for SECONDS COMMAND...: whether COMMAND succeeds within SECONDS
    local end=$((SECONDS + $1)); shift
    until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}

installed_here=1
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i brevio"; exit 1; }
echo "ok: dpkg -i brevio"
check "brevio --version" test "$(/usr/bin/brevio --version)" = "Brevio $version"
check "vpctl --help" bash -c '/usr/bin/vpctl --help | grep -q "Usage: vpctl"'
check "man brevio" bash -c 'MANPAGER=cat MANWIDTH=80 man brevio 2>/dev/null | grep -q "ONE BREVIO PER DATA FOLDER"'
check "the user brevio" bash -c "getent passwd brevio >/dev/null"
check "brevio in dialout" bash -c 'id -nG brevio | grep -qw dialout'
check "brevio owns /var/lib/brevio" test "$(stat -c %U:%a /var/lib/brevio)" = brevio:750
check "the service is not enabled at install" test ! -e /etc/systemd/system/multi-user.target.wants/brevio.service
check "a fresh install restarts nothing" bash -c "! grep -q restart '$work/invoke.log'"
# Without brevio-desktop, brevio asked for the window runs headless and says so.
mkdir -p "$work/solo"
timeout 3 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/brevio --quiet --data-dir "$work/solo" \
    >/dev/null 2>"$work/solo.err"
check "brevio alone runs headless when asked for the window" \
    grep -q "this build has no window; running headless" "$work/solo.err"
dpkg -i "$desktop_deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i brevio-desktop"; }
check "brevio-window --version" test "$(/usr/bin/brevio-window --version)" = "Brevio $version"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/brevio --data-dir "$work/solo" 2>&1)
check "brevio hands the window over to brevio-window" test "$? $out" = "2 no display available; run brevio --headless"

# Root sets the console link, the web page and a password for the service: the files stay
# the user brevio's.
sim_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
web_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
out=$(/usr/bin/brevio --data-dir /var/lib/brevio --set COM.ComMode=0 COM.TcpAddress=127.0.0.1 \
    COM.TcpPort="$sim_port" Web.WebEnabled=1 Web.WebAddress=127.0.0.1 Web.WebPort="$web_port" \
    Wunderground.WunderPassword=pkg-Secret 2>&1)
check "--set as root" test $? = 0
grep -q pkg-Secret <<<"$out" && fail "the password was echoed"
check "the settings file is the service's" test "$(stat -c %U /var/lib/brevio/Tolvane.ini)" = brevio
check "the key is the service's" test "$(stat -c %U:%a /var/lib/brevio/.config/brevio/credential.key)" = brevio:600
grep -q pkg-Secret /var/lib/brevio/Tolvane.ini && fail "the password is stored in the clear"
check "the service user reads it back" \
    test "$(runuser -u brevio -- /usr/bin/brevio --data-dir /var/lib/brevio --get COM.TcpPort)" = "$sim_port"

if command -v systemd-analyze >/dev/null; then
    unit=/usr/lib/systemd/system/brevio.service
    cp /usr/lib/systemd/system/brevio@.service "$work/brevio@probe.service"
    if systemd-analyze verify "$unit" "$work/brevio@probe.service" >"$work/verify" 2>&1; then
        echo "ok: systemd-analyze verify (brevio.service, brevio@probe.service)"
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

# The upgrade over a running service. The newer packages are these with a higher version.
"$build/bin/vpsim" --tcp "127.0.0.1:$sim_port" --prefill-days 1 >/dev/null 2>&1 &
sim=$!
records() { sqlite3 "file:/var/lib/brevio/history.sqlite?mode=ro" 'SELECT COUNT(*) FROM archive' 2>/dev/null || echo 0; }
page() { python3 -c "import urllib.request,sys; urllib.request.urlopen('http://127.0.0.1:$web_port/', timeout=2)" 2>/dev/null; }
start_service
check "the service runs, keeps history and serves the page" wait_for 60 bash -c "[ \$(sqlite3 'file:/var/lib/brevio/history.sqlite?mode=ro' 'SELECT COUNT(*) FROM archive' 2>/dev/null || echo 0) -gt 0 ]"
check "the page answers" wait_for 20 page
old_pid=$(cat "$work/service.pid")
before_records=$(records)
key_before=$(sha256sum /var/lib/brevio/.config/brevio/credential.key | cut -d' ' -f1)
sealed_before=$(grep -i '^WunderPassword=' /var/lib/brevio/Tolvane.ini)
new_version="$version+1"
for d in "$deb" "$desktop_deb"; do
    name=$(field "$d" Package)
    rm -rf "$work/repack" && dpkg-deb -R "$d" "$work/repack"
    sed -i "s/^Version: .*/Version: $new_version/; s/brevio (= $version)/brevio (= $new_version)/" "$work/repack/DEBIAN/control"
    dpkg-deb -b -Zxz "$work/repack" "$work/${name}_new.deb" >/dev/null || fail "repacking $name"
done
: >"$work/invoke.log"
dpkg -i "$work/brevio_new.deb" "$work/brevio-desktop_new.deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg -i the newer packages"; }
check "upgraded to $new_version" test "$(dpkg-query -W -f='${Version}' brevio)" = "$new_version"
check "the upgrade asked for a restart of the running services" \
    grep -qx "try-restart brevio.service brevio@\*.service" "$work/invoke.log"
grep -Eq '^(start|restart|stop)' "$work/invoke.log" && fail "the upgrade started or stopped: $(cat "$work/invoke.log")"
new_pid=$(cat "$work/service.pid")
check "a new process runs" bash -c "[ '$new_pid' != '$old_pid' ] && kill -0 '$new_pid'"
check "it runs the new program" test "$(readlink "/proc/$new_pid/exe")" = /usr/bin/brevio
touch "$work/upgraded"
check "the new program takes up the console link" wait_for 60 test /var/lib/brevio/data.csv -nt "$work/upgraded"
check "the page answers after the upgrade" wait_for 20 page
check "the history is kept ($before_records records)" test "$(records)" -ge "$before_records"
check "the key is unchanged" test "$(sha256sum /var/lib/brevio/.config/brevio/credential.key | cut -d' ' -f1)" = "$key_before"
check "the sealed password is unchanged" test "$(grep -i '^WunderPassword=' /var/lib/brevio/Tolvane.ini)" = "$sealed_before"
stop_service
check "the password still opens (set)" bash -c \
    "runuser -u brevio -- /usr/bin/brevio --data-dir /var/lib/brevio --list-settings | grep -q 'Wunderground.WunderPassword=(set)'"
check "the service found everything it needs" bash -c "! grep -E 'readonly|Permission denied|not saved' '$work/service.err'"
# With the service stopped an upgrade starts nothing.
: >"$work/invoke.log"
dpkg -i "$work/brevio_new.deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i again"; }
check "a stopped service stays stopped" test ! -s "$work/service.pid"
kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; sim=""

dpkg -r brevio-desktop brevio >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
check "removed: the programs are gone" test ! -e /usr/bin/brevio -a ! -e /usr/bin/brevio-window
check "removed: the data folder stays" test -f /var/lib/brevio/Tolvane.ini
dpkg --purge brevio-desktop brevio >/dev/null 2>&1 || fail "dpkg --purge"
check "purged: the data folder stays unless asked" test -f /var/lib/brevio/Tolvane.ini
dpkg -i "$deb" >/dev/null 2>&1 || fail "dpkg -i again"
check "installed again over the old data" test "$(/usr/bin/brevio --data-dir /var/lib/brevio --get COM.TcpPort)" = "$sim_port"
BREVIO_PURGE_DATA=yes dpkg --purge brevio >/dev/null 2>&1 || fail "dpkg --purge with BREVIO_PURGE_DATA=yes"
check "purged on request: no data folder" test ! -e /var/lib/brevio
check "purged on request: no user" bash -c '! getent passwd brevio >/dev/null'
check "purged: dpkg knows no brevio" bash -c '! dpkg -s brevio >/dev/null 2>&1 && ! dpkg -s brevio-desktop >/dev/null 2>&1'

[ $failures = 0 ] && echo "package checks passed" || { echo "$failures package checks failed"; exit 1; }
