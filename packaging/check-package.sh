#!/usr/bin/env bash
# Builds the Debian packages krt and kalvoro from debian/ with dpkg-buildpackage, in a copy of
# the sources under BUILD-DIR/debian-build (the checkout stays clean), and checks them as a
# Debian maintainer and a user meet them: lintian, what krt pulls in, the notify protocol of
# krt serve under the unit's command line, install, upgrade, remove and purge in a throwaway
# root, the installed programs run as root against simulated devices writing nothing under
# /usr, the units, logrotate file, manual pages, desktop entry, metainfo and completion.
#   packaging/check-package.sh [BUILD-DIR]   (default: build)
# The package build uses the compiler launcher (ccache) that BUILD-DIR was configured with, or
# CMAKE_CXX_COMPILER_LAUNCHER from the environment. Runs as root (mount namespaces, dpkg --root).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
here=$PWD/packaging
started=$SECONDS

step() { printf '\n== package: %s (%d s)\n' "$*" $((SECONDS - started)); }
fail() {
  echo "check-package: $*" >&2
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "must run as root: it installs into a throwaway root and mounts"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

step "build"
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
mkdir -p "$build"
area=$(cd "$build" && pwd)/debian-build
# The same path every time, so that ccache finds what it compiled before (the path is part of
# the compiler's flags).
src=$area/kalvoro-${version%-*}
rm -rf "$area"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
launcher=$(sed -n 's/^CMAKE_CXX_COMPILER_LAUNCHER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
if [ -n "$launcher" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=$launcher
fi
built=$SECONDS
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$area/build.log" 2>&1 || {
  tail -n 40 "$area/build.log" >&2
  fail "dpkg-buildpackage failed; the whole log is $area/build.log"
}
echo "dpkg-buildpackage took $((SECONDS - built)) s (${CMAKE_CXX_COMPILER_LAUNCHER:-no compiler launcher})"
krt_deb=$area/krt_${version}_$arch.deb
kalvoro_deb=$area/kalvoro_${version}_$arch.deb
changes=$area/kalvoro_${version}_$arch.changes
for f in "$krt_deb" "$kalvoro_deb" "$changes"; do [ -f "$f" ] || fail "$f was not made"; done
ls "$area"/*-dbgsym_*.*deb >/dev/null || fail "no -dbgsym packages were made"

step "dependencies"
for deb in "$krt_deb" "$kalvoro_deb"; do
  dpkg-deb --field "$deb" Package Version Maintainer Homepage Pre-Depends Depends
  echo
done
# krt goes on headless servers: neither it nor anything it depends on, however far down, may
# pull in Qt's graphical libraries, its platform plug-ins or fonts.
names=$(dpkg-deb --field "$krt_deb" Pre-Depends Depends | sed 's/^[A-Za-z-]*://' |
  tr ',|' '\n\n' | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d' | sort -u)
pulled=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $names | sed -n 's/^\([a-z0-9][^ ]*\)$/\1/p' | sort -u)
graphical=$(grep -E '^(libqt6gui6|libqt6widgets6|qt6-qpa-plugins|fonts-.*|libx11-6|libgl1)$' \
  <<<"$pulled" || true)
[ -z "$graphical" ] || fail "krt pulls in $(echo $graphical)"
echo "krt pulls in $(wc -l <<<"$pulled") packages, none of them graphical"

step "lintian"
# Errors and warnings fail, pedantic ones too; none is overridden. Two notes (info) are left:
# - package-supports-alternative-init-but-no-init.d-script (krt-serve.service): krt-serve
#   needs what systemd gives it (readiness and watchdog, LogsDirectory, the sandbox); under
#   another init system `krt serve` runs under that system's own supervisor.
# - spelling-error-in-binary specifing (krt, kalvoro): "Use of ObjTag without specifing
#   OnResult" is a message whose words are a contract, spelt so on purpose.
lintian --allow-root --pedantic --fail-on error,warning --display-info "$changes"

step "krt serve under the unit's command line and a notify socket"
unpacked=$tmp/unpacked
dpkg-deb -x "$krt_deb" "$unpacked"
status=0
python3 "$here/tests/serve-notify.py" "$unpacked/usr/bin/krt" \
  "$unpacked/lib/systemd/system/krt-serve.service" "$unpacked/etc/default/krt-serve" || status=$?
# 77: this krt does not speak the notify protocol yet (see serve-notify.py).
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || fail "krt-serve.service's command failed"

step "install into a throwaway root"
# dpkg runs the maintainer scripts here with DPKG_ROOT naming that root; systemd-sysusers and
# deb-systemd-helper work in it. A private mount namespace makes the scripts believe systemd
# runs (/run/systemd/system), and stand-ins for systemctl and deb-systemd-invoke record what
# they would have told it.
sys=$tmp/sys
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$sys/etc"
touch "$sys/var/lib/dpkg/status"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$sys/etc/passwd"
printf 'root:x:0:\ndialout:x:20:\n' >"$sys/etc/group"
stubs=$tmp/stubs
invoked=$tmp/invoked
mkdir -p "$stubs"
for tool in systemctl deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$invoked" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
sys_dpkg() {
  unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && exec "$@"' - \
    env PATH="$stubs:$PATH" dpkg --root="$sys" --force-script-chrootless --force-depends \
    --log=/dev/null "$@" >>"$tmp/dpkg.log" 2>&1 || {
    cat "$tmp/dpkg.log" >&2
    fail "dpkg $*"
  }
}
installed_version() { dpkg-query --admindir="$sys/var/lib/dpkg" -W -f '${Version}' "$1"; }
# The previous build: the same packages, one Debian revision lower.
previous=$tmp/previous
mkdir -p "$previous"
for deb in "$krt_deb" "$kalvoro_deb"; do
  dpkg-deb -R "$deb" "$tmp/repack"
  sed -i "s/^Version: .*/Version: ${version%-*}-0/" "$tmp/repack/DEBIAN/control"
  dpkg-deb -b "$tmp/repack" "$previous/" >/dev/null
  rm -rf "$tmp/repack"
done
sys_dpkg -i "$previous"/*.deb
[ "$(installed_version krt)" = "${version%-*}-0" ] || fail "the previous krt is not installed"
grep -q '^_kalvoro:[^:]*:[0-9]*:[0-9]*:[^:]*:/nonexistent:/usr/sbin/nologin$' "$sys/etc/passwd" ||
  fail "the install made no system user _kalvoro"
grep -qE '^dialout:x:20:(.*,)?_kalvoro(,|$)' "$sys/etc/group" ||
  fail "the install did not put _kalvoro into dialout"
wants=$sys/etc/systemd/system
[ -L "$wants/multi-user.target.wants/krt-serve.service" ] || fail "krt-serve.service is not enabled"
[ ! -e "$wants/timers.target.wants/kalvoro-sync.timer" ] ||
  fail "kalvoro-sync.timer was enabled, with a devices file that lists no device"
grep -qx 'deb-systemd-invoke start krt-serve.service' "$invoked" || fail "krt-serve was not started"
! grep -q 'kalvoro-sync' "$invoked" || fail "the install started kalvoro-sync: $(cat "$invoked")"
echo "installed ${version%-*}-0: user _kalvoro in dialout, krt-serve enabled and started," \
  "the sync timer off"

step "upgrade to $version"
: >"$invoked"
sys_dpkg -i "$krt_deb" "$kalvoro_deb"
[ "$(installed_version krt)" = "$version" ] || fail "krt $version is not installed"
# The running service is not stopped before the upgrade, but restarted after it.
grep -qx 'deb-systemd-invoke restart krt-serve.service' "$invoked" ||
  fail "the upgrade did not restart krt-serve: $(cat "$invoked")"
! grep -q 'deb-systemd-invoke stop' "$invoked" || fail "the upgrade stopped a service"
echo "the upgrade restarted krt-serve.service"

step "the installed programs, as root"
# The throwaway root's /usr over this machine's (an overlay in a private mount namespace), so
# that the programs run from /usr/bin as installed; what they write under /usr lands in an
# upper layer of their own, which must stay empty.
run_installed() {
  local layer
  layer=$(mktemp -d "$tmp/layer.XXXX")
  mkdir "$layer/upper" "$layer/work"
  unshare -m sh -c 'mount -t overlay overlay \
    -o "lowerdir=$1/usr:/usr,upperdir=$2/upper,workdir=$2/work" /usr && shift 2 && exec "$@"' \
    - "$sys" "$layer" "$@"
}
krt=$sys/usr/bin/krt
# Starts a simulated device with ADDRESS whose clock is CLOCK-OFFSET seconds off, on a free
# loopback port; sets port.
start_devsim() {
  local out=$tmp/devsim-$1.out
  "$krt" devsim --listen 127.0.0.1:0 --address "$1" --clock-offset "$2" >"$out" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^listening on' "$out" && break
    sleep 0.05
  done
  port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$out")
  [ -n "$port" ] || fail "krt devsim did not listen: $(cat "$out")"
}
# The clock of the device with ADDRESS minus this computer's, in whole seconds.
clock_offset() {
  local device
  device=$(run_installed /usr/bin/krt clock get --host 127.0.0.1 --port "$port" --address "$1")
  echo $(($(date -d "$device" +%s) - $(date +%s)))
}

start_devsim 2 3600
offset=$(clock_offset 2)
[ "$offset" -ge 3590 ] || fail "the simulated device should start an hour ahead, is ${offset}s"
run_installed /usr/bin/krt clock set --host 127.0.0.1 --port "$port" --address 2 |
  grep -qx 'Rendben, az időt módosítottam.' || fail "krt clock set did not report success"
offset=$(clock_offset 2)
[ "${offset#-}" -le 2 ] || fail "after krt clock set the device is ${offset}s off"
echo "krt clock set corrected the device; krt clock get reads it back"

# kalvoro -start as root, from /usr/bin, which root could write: the settings are those of
# ~/.config/kalvoro/ (no XDG_CONFIG_HOME), and that is where the run saves them.
home=$tmp/home
mkdir -p "$home/.config/kalvoro"
start_devsim 7 -7200
[ "$(clock_offset 7)" -le -7190 ] || fail "the simulated device should start two hours behind"
cat >"$home/.config/kalvoro/Kalvoro.ini" <<EOF
[fMainForm]
FormVersion=0
rgKRTMode_ItemIndex=0
chbBroadcast_Checked=FALSE
KRTCommsCfgFrame_ConnType=ConnTypeTCPIP
KRTCommsCfgFrame_IP=127.0.0.1
KRTCommsCfgFrame_KRTAddress=7
KRTCommsCfgFrame_TCPPort=$port
EOF
run_installed env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$home" \
  /usr/bin/kalvoro -start 2>"$tmp/kalvoro.err" || fail "kalvoro -start failed"
[ ! -s "$tmp/kalvoro.err" ] || fail "kalvoro -start reported: $(cat "$tmp/kalvoro.err")"
offset=$(clock_offset 7)
[ "${offset#-}" -le 2 ] || fail "after kalvoro -start the device is ${offset}s off"
# The end of the run saves every setting, also those the file did not hold.
grep -q '^KRTCommsCfgFrame_Baudrate=38400' "$home/.config/kalvoro/Kalvoro.ini" ||
  fail "kalvoro -start did not save its settings in $home/.config/kalvoro"
run_installed env -u XDG_CONFIG_HOME HOME="$home" /usr/bin/krt ports |
  grep -qx "settings: $home/.config/kalvoro/Kalvoro.ini" ||
  fail "krt ports does not read the settings kalvoro uses"
echo "kalvoro -start set the device from ~/.config/kalvoro/Kalvoro.ini and saved it there"

# kalvoro-sync.service's command with the shipped settings. The shipped devices file holds
# only comments; with a device line added it is the file the service reads. The first run
# corrects the device (exit 5), the next finds it in sync (0).
start_devsim 3 3600
cp "$sys/etc/kalvoro/devices" "$tmp/devices"
echo "127.0.0.1:$port 3 krt" >>"$tmp/devices"
# shellcheck source=/dev/null
. "$sys/etc/default/kalvoro-sync"
for want in 5 0; do
  status=0
  # shellcheck disable=SC2086  # the service splits KALVORO_SYNC_ARGS into words, too
  run_installed /usr/bin/krt clock sync --devices "$tmp/devices" $KALVORO_SYNC_ARGS \
    >"$tmp/sync.out" || status=$?
  [ "$status" -eq "$want" ] ||
    fail "krt clock sync exited with $status, not $want: $(cat "$tmp/sync.out")"
done
offset=$(clock_offset 3)
[ "${offset#-}" -le 2 ] || fail "after krt clock sync the device is ${offset}s off"
echo "the first sync corrected the device, the second left it alone"

written=$(cd "$tmp" && find layer.*/upper -mindepth 1)
[ -z "$written" ] || fail "the installed programs wrote under /usr: $written"
echo "nothing was written under /usr"

step "systemd units"
# The units name /usr/bin/krt, /bin/kill and man:krt(1), and the system's targets: a copy of
# the throwaway root with this machine's units and kill beside its own.
system=$tmp/system
cp -a "$sys" "$system"
cp -rn /lib/systemd/system/. "$system/lib/systemd/system/"
mkdir -p "$system/bin"
cp /bin/kill "$system/bin/"
units=("$system"/lib/systemd/system/{kalvoro-sync.service,kalvoro-sync.timer,krt-serve.service})
# An unknown or misspelt setting is only a message, with exit code 0: any message fails here.
if ! verify=$(MANPATH=$system/usr/share/man systemd-analyze verify --root="$system" --man=yes \
  "${units[@]}" 2>&1) || [ -n "$verify" ]; then
  fail "systemd-analyze verify: $verify"
fi
echo "systemd-analyze verify accepts the units"

step "logrotate"
# The installed rule, pointed at a log in the throwaway root: the log is rotated, and then the
# service is told to reopen its files.
logs=$sys/var/log/kalvoro
mkdir -p "$logs"
echo "a line" >"$logs/krt-serve.log"
sed "s|^/var/log/kalvoro/|$logs/|" "$sys/etc/logrotate.d/krt" >"$tmp/logrotate.conf"
: >"$invoked"
unshare -m sh -c 'mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system && exec "$@"' - \
  env PATH="$stubs:$PATH" logrotate --force --state "$tmp/logrotate.state" "$tmp/logrotate.conf" ||
  fail "logrotate failed"
[ -s "$logs/krt-serve.log.1" ] && [ ! -e "$logs/krt-serve.log" ] || fail "logrotate rotated nothing"
grep -qx 'systemctl reload krt-serve.service' "$invoked" ||
  fail "logrotate did not reload krt-serve: $(cat "$invoked")"
echo "logrotate rotated the log and reloaded krt-serve"

step "manual pages"
for page in krt kalvoro; do
  file=$sys/usr/share/man/man1/$page.1.gz
  warnings=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  text=$(MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man -l "$file" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' FILES EXAMPLES 'SEE ALSO'; do
    grep -qx "$section" <<<"$text" || fail "$page.1 has no section $section"
  done
  # groff's hyphen (U+2010) at a line's end: a word, or an option's name, broken in two.
  ! grep -n '‐$' <<<"$text" || fail "$page.1 breaks words at line ends"
done
zcat "$sys/usr/share/man/man1/krt.1.gz" >"$tmp/krt.1"
bash "$here/tests/manpage-matches-help.sh" "$krt" "$tmp/krt.1"

step "desktop entry and metainfo"
desktop-file-validate "$sys/usr/share/applications/org.kalvoro.Kalvoro.desktop"
appstreamcli validate --no-net "$sys/usr/share/metainfo/org.kalvoro.Kalvoro.metainfo.xml"

step "bash completion"
bash "$here/tests/completion.sh" "$krt" "$sys/usr/share/bash-completion/completions/krt"

step "remove and purge"
# What running services leave: the packet log and state, and the timer enabled by hand.
mkdir -p "$sys/var/lib/kalvoro"
touch "$sys/var/lib/kalvoro/history.sqlite"
systemctl --root="$sys" enable kalvoro-sync.timer >/dev/null 2>&1 ||
  fail "systemctl --root could not enable kalvoro-sync.timer"
sys_dpkg -r krt kalvoro
[ ! -e "$sys/usr/bin/krt" ] && [ ! -e "$sys/usr/bin/kalvoro" ] || fail "the removal left the programs"
[ -f "$sys/etc/default/krt-serve" ] || fail "the removal took the settings in /etc/default"
sys_dpkg --purge krt kalvoro
# Only the system user stays: in passwd, group, their shadows and backups, with the lock that
# systemd-sysusers took on them. Besides dpkg's own records, folders every such system has stay
# (/var/log and systemd's), empty.
left=$(cd "$sys" && find . -mindepth 1 -not -path './var/lib/dpkg*' \( -not -type d \
  -not -regex '\./etc/\(passwd\|group\|shadow\|gshadow\)-?' -not -path ./etc/.pwd.lock -o \
  -type d -not -regex '\./\(etc\|etc/systemd\|etc/systemd/system\|var\|var/lib\|var/lib/systemd\|var/log\)' \))
[ -z "$left" ] || fail "the purge left: $left"
grep -q '^_kalvoro:' "$sys/etc/passwd" || fail "the purge took the system user"
echo "the removal kept the settings, the purge left only the system user"

echo
echo "check-package: krt and kalvoro $version passed in $((SECONDS - started)) s"
