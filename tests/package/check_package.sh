#!/usr/bin/env bash
# Builds the Debian packages (brevio and brevio-desktop) from a build folder and checks them:
#   - dpkg-deb lists the expected files of each, owned by root, with the right modes; the
#     headless brevio holds no window and needs no Widgets, Charts, Gui or GL library
#     (its control fields and its binary's own needs); brevio-desktop depends on brevio of
#     the same version; the two service units differ only where an instance must;
#   - lintian reports no error (its warnings are printed);
#   - as root, in a clean Debian 12 root of its own (debootstrapped once and kept under
#     /var/cache/brevio-test, a fresh copy each run; see scripts/debian-root.sh): apt
#     installs brevio alone with its dependencies, none of them a desktop library, and it
#     runs headless; brevio-desktop adds the window; the user brevio owns /var/lib/brevio,
#     --set run by root writes a file the service can read, systemd-analyze verifies the
#     units;
#   - an upgrade over a running service (a stand-in for systemd's service manager, which
#     cannot run as PID 1 here, records what the maintainer scripts ask of it and does it):
#     the service is restarted with the new program, which takes up the console link and
#     the web page again, with the settings, the history and the sealed password as they
#     were; a fresh install and an upgrade with the service stopped start nothing;
#   - removing keeps the data folder, purging on request removes it.
# Nothing of the machine's own is installed or changed. Without debootstrap or the mirror
# (and no cached root) the install part is skipped with one line.
# Usage: check_package.sh BUILD_DIR VERSION. Exit 77: skipped.
set -uo pipefail
build=$1
version=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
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
r=""
t=""
sim=""
stop_service() {
    local pid
    pid=$(cat "$t/service.pid" 2>/dev/null)
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null
        while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
        : >"$t/service.pid"
    fi
}
cleanup() {
    [ -n "$t" ] && stop_service
    [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
    [ -n "$r" ] && debian_root_remove "$r"
    rm -rf --one-file-system "$work"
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
# A clean Debian 12 of its own for every run (scripts/debian-root.sh), so nothing of this
# machine's is touched and no run sees another's user or data folder.
# shellcheck source=../../scripts/debian-root.sh
. "$src/scripts/debian-root.sh"
if ! why=$(debian_root_usable "$arch" minbase); then
    echo "SKIP: no clean Debian 12 root: $why"
    [ $failures = 0 ] || exit 1
    exit 77
fi
r="$work/root"
t_start=$SECONDS
debian_root_unpack "$arch" minbase "$r" || { fail "a clean Debian 12 root"; exit 1; }
debian_root_mount "$r"
echo "ok: a clean Debian 12 root ($(cat "$r/etc/debian_version")) in $((SECONDS - t_start)) s"
# apt in the root, the stand-in below first on the maintainer scripts' PATH (apt sets
# dpkg's PATH from DPkg::Path). The lists the cached tarball holds can be older than the
# mirror's (or than this machine's libraries), so a failed install is tried once more
# after an update.
root_apt_install() {
    local log=$work/apt.log
    debian_root_apt "$r" -o DPkg::Path="$root_path" install -y -q "$@" >"$log" 2>&1 && return 0
    echo "apt: updating the root's package lists and trying again"
    timeout 300 chroot "$r" apt-get update -qq >>"$log" 2>&1 &&
        debian_root_apt "$r" -o DPkg::Path="$root_path" install -y -q "$@" >>"$log" 2>&1 && return 0
    tail -20 "$log"
    return 1
}
installed_set() { in_root dpkg-query -W -f='${Status} ${Package} ${Installed-Size}\n' | awk '/install ok installed/ { print $4, $5 }' | sort; }
# The service manager: systemd cannot run as PID 1 in this container (no init of its own,
# no cgroup tree to manage), so a stand-in first on the maintainer scripts' PATH records
# what they ask of deb-systemd-invoke and, for try-restart, does what systemd does:
# restarts the "service" (brevio run as the unit runs it) only when it runs. /brevio-test
# in the root is $t here.
t="$r/brevio-test"
T=/brevio-test
mkdir -p "$t/bin"
cat >"$t/bin/deb-systemd-invoke" <<EOF
#!/bin/sh
echo "\$*" >>"$T/invoke.log"
[ "\$1" = try-restart ] || exit 0
pid=\$(cat "$T/service.pid" 2>/dev/null)
[ -n "\$pid" ] && kill -0 "\$pid" 2>/dev/null || exit 0
kill "\$pid"
while kill -0 "\$pid" 2>/dev/null; do sleep 0.1; done
$T/bin/run-service
EOF
# The service as its unit runs it: the user brevio, whose home is the data folder; setpriv
# and env take the process over, so its id is brevio's.
cat >"$t/bin/run-service" <<EOF
#!/bin/sh
cd /var/lib/brevio || exit 1
env HOME=/var/lib/brevio setpriv --reuid=brevio --regid=brevio --init-groups \\
    /usr/bin/brevio --headless --quiet --data-dir /var/lib/brevio </dev/null >/dev/null 2>>"$T/service.err" &
echo \$! >"$T/service.pid"
EOF
chmod 0755 "$t/bin/run-service" "$t/bin/deb-systemd-invoke"
: >"$t/invoke.log"
root_path="$T/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
in_root() { chroot "$r" env PATH="$root_path" "$@"; }
start_service() { in_root "$T/bin/run-service"; }
service_pid() { cat "$t/service.pid" 2>/dev/null; }
wait_for() { # wait_for SECONDS COMMAND...: whether COMMAND succeeds within SECONDS
    local end=$((SECONDS + $1)); shift
    until "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.2; done
}
cp "$deb" "$desktop_deb" "$r/tmp/"
rdeb=/tmp/$(basename "$deb")
rdesktop=/tmp/$(basename "$desktop_deb")

# brevio alone, with what apt brings for it: nothing of a desktop may come along.
installed_set >"$work/before"
t_start=$SECONDS
root_apt_install --no-install-recommends "$rdeb" || { fail "apt installs brevio in the clean root"; exit 1; }
installed_set >"$work/after"
added=$(comm -13 "$work/before" "$work/after")
echo "ok: apt installs brevio in the clean root in $((SECONDS - t_start)) s: $(wc -l <<<"$added") packages," \
    "$(awk '{ s += $2 } END { printf "%.1f", s / 1024 }' <<<"$added") MiB"
desktop_pkgs='^(libqt6widgets|libqt6gui|libqt6charts|libqt6opengl|libgl1|libegl|libopengl|libgles|libglx|libxcb|libx11|libllvm|libz3|libgbm|mesa-|libdrm)'
grep -E "$desktop_pkgs" <<<"$added" && fail "brevio's install brings a desktop library"
check "the headless install brings Qt Core, SerialPort, libsodium" \
    bash -c "grep -q '^libqt6core6' <<<\"\$1\" && grep -q '^libqt6serialport6' <<<\"\$1\" && grep -q '^libsodium23' <<<\"\$1\"" _ "$added"
check "brevio --version" test "$(in_root /usr/bin/brevio --version)" = "Brevio $version"
check "vpctl --help" bash -c "chroot '$r' /usr/bin/vpctl --help | grep -q 'Usage: vpctl'"
check "man brevio" bash -c "MANPAGER=cat MANWIDTH=80 man -l '$r/usr/share/man/man1/brevio.1.gz' 2>/dev/null | grep -q 'ONE BREVIO PER DATA FOLDER'"
check "the user brevio" in_root getent passwd brevio
check "brevio in dialout" bash -c "chroot '$r' id -nG brevio | grep -qw dialout"
check "brevio owns /var/lib/brevio" test "$(in_root stat -c %U:%a /var/lib/brevio)" = brevio:750
check "the service is not enabled at install" test ! -e "$r/etc/systemd/system/multi-user.target.wants/brevio.service"
check "a fresh install restarts nothing" bash -c "! grep -q restart '$t/invoke.log'"
# Without brevio-desktop, brevio asked for the window runs headless and says so.
in_root mkdir -p /root/solo
timeout 3 chroot "$r" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/brevio --quiet --data-dir /root/solo \
    >/dev/null 2>"$work/solo.err"
check "brevio alone runs headless when asked for the window" \
    grep -q "this build has no window; running headless" "$work/solo.err"
t_start=$SECONDS
root_apt_install --no-install-recommends "$rdesktop" || fail "apt installs brevio-desktop"
echo "apt installs brevio-desktop in $((SECONDS - t_start)) s"
check "brevio-window --version" test "$(in_root /usr/bin/brevio-window --version)" = "Brevio $version"
out=$(chroot "$r" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM /usr/bin/brevio --data-dir /root/solo 2>&1)
check "brevio hands the window over to brevio-window" test "$? $out" = "2 no display available; run brevio --headless"

# Root sets the console link, the web page and a password for the service: the files stay
# the user brevio's.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
sim_port=$(free_port)
web_port=$(free_port)
out=$(in_root /usr/bin/brevio --data-dir /var/lib/brevio --set COM.ComMode=0 COM.TcpAddress=127.0.0.1 \
    COM.TcpPort="$sim_port" Web.WebEnabled=1 Web.WebAddress=127.0.0.1 Web.WebPort="$web_port" \
    Wunderground.WunderPassword=pkg-Secret 2>&1)
check "--set as root" test $? = 0
grep -q pkg-Secret <<<"$out" && fail "the password was echoed"
check "the settings file is the service's" test "$(in_root stat -c %U /var/lib/brevio/Tolvane.ini)" = brevio
check "the key is the service's" test "$(in_root stat -c %U:%a /var/lib/brevio/.config/brevio/credential.key)" = brevio:600
grep -q pkg-Secret "$r/var/lib/brevio/Tolvane.ini" && fail "the password is stored in the clear"
check "the service user reads it back" \
    test "$(in_root runuser -u brevio -- /usr/bin/brevio --data-dir /var/lib/brevio --get COM.TcpPort)" = "$sim_port"

if command -v systemd-analyze >/dev/null; then
    # This machine's systemd checks the installed units; the root has no systemd of its
    # own. Only ExecStart's program is looked for in the root, and the man page there.
    for u in brevio.service brevio@.service; do
        sed "s|^ExecStart=/usr/bin/brevio |ExecStart=$r/usr/bin/brevio |" "$r/usr/lib/systemd/system/$u" >"$work/${u/@/@probe}"
    done
    if MANPATH="$r/usr/share/man" systemd-analyze verify "$work/brevio.service" "$work/brevio@probe.service" \
        >"$work/verify" 2>&1; then
        echo "ok: systemd-analyze verify (brevio.service, brevio@probe.service)"
    else
        cat "$work/verify"; fail "systemd-analyze verify"
    fi
    if systemd-analyze security --offline=true "$r/usr/lib/systemd/system/brevio.service" >"$work/security" 2>&1; then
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
db="$r/var/lib/brevio/history.sqlite"
records() { sqlite3 "file:$db?mode=ro" 'SELECT COUNT(*) FROM archive' 2>/dev/null || echo 0; }
page() { python3 -c "import urllib.request,sys; urllib.request.urlopen('http://127.0.0.1:$web_port/', timeout=2)" 2>/dev/null; }
start_service
check "the service runs and keeps history" wait_for 60 bash -c "[ \$(sqlite3 'file:$db?mode=ro' 'SELECT COUNT(*) FROM archive' 2>/dev/null || echo 0) -gt 0 ]"
check "the page answers" wait_for 20 page
old_pid=$(service_pid)
before_records=$(records)
key_before=$(sha256sum "$r/var/lib/brevio/.config/brevio/credential.key" | cut -d' ' -f1)
sealed_before=$(grep -i '^WunderPassword=' "$r/var/lib/brevio/Tolvane.ini")
new_version="$version+1"
for d in "$deb" "$desktop_deb"; do
    name=$(field "$d" Package)
    rm -rf "$work/repack" && dpkg-deb -R "$d" "$work/repack"
    sed -i "s/^Version: .*/Version: $new_version/; s/brevio (= $version)/brevio (= $new_version)/" "$work/repack/DEBIAN/control"
    # The newer brevio is told apart from the old one by a byte of its own at its end.
    [ "$name" = brevio ] && printf 'upgraded' >>"$work/repack/usr/bin/brevio"
    dpkg-deb -b -Zxz "$work/repack" "$r/tmp/${name}_new.deb" >/dev/null || fail "repacking $name"
done
new_sum=$(dpkg-deb --fsys-tarfile "$r/tmp/brevio_new.deb" | tar -xOf - ./usr/bin/brevio | sha256sum | cut -d' ' -f1)
: >"$t/invoke.log"
root_apt_install /tmp/brevio_new.deb /tmp/brevio-desktop_new.deb || fail "apt upgrades to the newer packages"
check "upgraded to $new_version" test "$(in_root dpkg-query -W -f='${Version}' brevio)" = "$new_version"
check "the upgrade asked for a restart of the running services" \
    grep -qx "try-restart brevio.service brevio@\*.service" "$t/invoke.log"
grep -Eq '^(start|restart|stop)' "$t/invoke.log" && fail "the upgrade started or stopped: $(cat "$t/invoke.log")"
new_pid=$(service_pid)
check "a new process runs" bash -c "[ '$new_pid' != '$old_pid' ] && kill -0 '$new_pid'"
check "it runs the new program" bash -c \
    "[ \"\$(chroot '$r' readlink /proc/$new_pid/exe)\" = /usr/bin/brevio ] && [ \"\$(sha256sum </proc/$new_pid/exe | cut -d' ' -f1)\" = '$new_sum' ]"
touch "$work/upgraded"
check "the new program takes up the console link" wait_for 60 test "$r/var/lib/brevio/data.csv" -nt "$work/upgraded"
check "the page answers after the upgrade" wait_for 20 page
check "the history is kept ($before_records records)" test "$(records)" -ge "$before_records"
check "the key is unchanged" test "$(sha256sum "$r/var/lib/brevio/.config/brevio/credential.key" | cut -d' ' -f1)" = "$key_before"
check "the sealed password is unchanged" test "$(grep -i '^WunderPassword=' "$r/var/lib/brevio/Tolvane.ini")" = "$sealed_before"
stop_service
check "the password still opens (set)" bash -c \
    "chroot '$r' runuser -u brevio -- /usr/bin/brevio --data-dir /var/lib/brevio --list-settings | grep 'Wunderground.WunderPassword=(set)' >/dev/null"
check "the service found everything it needs" bash -c "! grep -E 'readonly|Permission denied|not saved' '$t/service.err'"
# With the service stopped an upgrade starts nothing.
: >"$t/invoke.log"
in_root dpkg -i /tmp/brevio_new.deb >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i again"; }
check "a stopped service stays stopped" test ! -s "$t/service.pid"
kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; sim=""

in_root dpkg -r brevio-desktop brevio >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
check "removed: the programs are gone" test ! -e "$r/usr/bin/brevio" -a ! -e "$r/usr/bin/brevio-window"
check "removed: the data folder stays" test -f "$r/var/lib/brevio/Tolvane.ini"
in_root dpkg --purge brevio-desktop brevio >/dev/null 2>&1 || fail "dpkg --purge"
check "purged: the data folder stays unless asked" test -f "$r/var/lib/brevio/Tolvane.ini"
in_root dpkg -i "$rdeb" >/dev/null 2>&1 || fail "dpkg -i again"
check "installed again over the old data" test "$(in_root /usr/bin/brevio --data-dir /var/lib/brevio --get COM.TcpPort)" = "$sim_port"
in_root env BREVIO_PURGE_DATA=yes dpkg --purge brevio >/dev/null 2>&1 || fail "dpkg --purge with BREVIO_PURGE_DATA=yes"
check "purged on request: no data folder" test ! -e "$r/var/lib/brevio"
check "purged on request: no user" bash -c "! chroot '$r' getent passwd brevio >/dev/null"
check "purged: dpkg knows no brevio" bash -c "! chroot '$r' dpkg -s brevio >/dev/null 2>&1 && ! chroot '$r' dpkg -s brevio-desktop >/dev/null 2>&1"

[ $failures = 0 ] && echo "package checks passed" || { echo "$failures package checks failed"; exit 1; }
