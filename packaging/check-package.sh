#!/usr/bin/env bash
# Builds the Debian package in BUILD-DIR and checks it the way a user meets it: Debian's own
# checker, the files unpacked into a temporary root and run from there against a simulated
# device, the units, manual pages, desktop entry and metainfo through their validators.
#   packaging/check-package.sh [BUILD-DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
here=packaging

step() { printf '\n== package: %s\n' "$*"; }
fail() {
  echo "check-package: $*" >&2
  exit 1
}

step "build"
cmake --build "$build" --target package
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/kalvoro_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "$deb was not made"
dpkg-deb --field "$deb" Package Version Architecture Depends

step "lintian"
# Errors fail the check; warnings are shown (none is left). Below them lintian notes (info):
# no bind-now and no fortified functions (the project's compiler flags), a .comment section,
# "specifing" in a message that is spelt so on purpose, and no init.d script for krt-serve
# (the services are systemd's).
lintian --fail-on error --display-level '>=warning' "$deb"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
root=$tmp/root
step "unpack into $root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/kalvoro usr/bin/krt usr/share/man/man1/krt.1.gz usr/share/man/man1/kalvoro.1.gz \
  usr/share/applications/org.kalvoro.Kalvoro.desktop \
  usr/share/icons/hicolor/scalable/apps/org.kalvoro.Kalvoro.svg \
  usr/share/metainfo/org.kalvoro.Kalvoro.metainfo.xml usr/share/bash-completion/completions/krt \
  lib/systemd/system/kalvoro-sync.service lib/systemd/system/kalvoro-sync.timer \
  lib/systemd/system/krt-serve.service usr/lib/sysusers.d/kalvoro.conf etc/kalvoro/devices \
  etc/default/krt-serve etc/default/kalvoro-sync usr/share/doc/kalvoro/copyright; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done

# The unpacked programs, as a user who cannot write their folder: kalvoro then keeps its
# settings in $XDG_CONFIG_HOME, as an installed kalvoro does.
chmod 755 "$tmp"
chmod a-w "$root/usr/bin"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
krt=$root/usr/bin/krt

# Starts a simulated device with ADDRESS whose clock is CLOCK-OFFSET seconds off, on a free
# loopback port; sets port.
start_devsim() {
  local out=$tmp/devsim-$1.out
  "${as_user[@]}" "$krt" devsim --listen 127.0.0.1:0 --address "$1" --clock-offset "$2" >"$out" &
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
  device=$("${as_user[@]}" "$krt" clock get --host 127.0.0.1 --port "$port" --address "$1")
  echo $(($(date -d "$device" +%s) - $(date +%s)))
}

step "unpacked krt clock set/get against krt devsim"
start_devsim 2 3600
offset=$(clock_offset 2)
[ "$offset" -ge 3590 ] || fail "the simulated device should start an hour ahead, is ${offset}s"
"${as_user[@]}" "$krt" clock set --host 127.0.0.1 --port "$port" --address 2 |
  grep -qx 'Rendben, az időt módosítottam.' || fail "krt clock set did not report success"
offset=$(clock_offset 2)
[ "${offset#-}" -le 2 ] || fail "after krt clock set the device is ${offset}s off"
echo "krt clock set corrected the device; krt clock get reads it back"

step "unpacked kalvoro -start with its settings in \$XDG_CONFIG_HOME"
config=$tmp/config
mkdir -p "$config/kalvoro"
start_devsim 7 -7200
[ "$(clock_offset 7)" -le -7190 ] || fail "the simulated device should start two hours behind"
cat >"$config/kalvoro/Kalvoro.ini" <<EOF
[fMainForm]
FormVersion=0
rgKRTMode_ItemIndex=0
chbBroadcast_Checked=FALSE
KRTCommsCfgFrame_ConnType=ConnTypeTCPIP
KRTCommsCfgFrame_IP=127.0.0.1
KRTCommsCfgFrame_KRTAddress=7
KRTCommsCfgFrame_TCPPort=$port
EOF
[ ${#as_user[@]} -eq 0 ] || chown -R nobody:nogroup "$config"
env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$config" \
  "${as_user[@]}" "$root/usr/bin/kalvoro" -start 2>"$tmp/kalvoro.err" ||
  fail "kalvoro -start failed"
[ ! -s "$tmp/kalvoro.err" ] || fail "kalvoro -start reported: $(cat "$tmp/kalvoro.err")"
offset=$(clock_offset 7)
[ "${offset#-}" -le 2 ] || fail "after kalvoro -start the device is ${offset}s off"
# The end of the run saves every setting, also those the file did not hold.
grep -q '^KRTCommsCfgFrame_Baudrate=38400' "$config/kalvoro/Kalvoro.ini" ||
  fail "kalvoro -start did not save its settings in $config/kalvoro"
[ ! -e "$root/usr/bin/Kalvoro.ini" ] || fail "kalvoro wrote its settings beside the program"
echo "kalvoro -start set the device from $config/kalvoro/Kalvoro.ini"

step "kalvoro-sync.service's command with the shipped settings"
# The shipped devices file holds only comments; with a device line added it is the file the
# service reads. The first run corrects the device (exit 5), the next finds it in sync (0).
start_devsim 3 3600
cp "$root/etc/kalvoro/devices" "$tmp/devices"
echo "127.0.0.1:$port 3 krt" >>"$tmp/devices"
# shellcheck source=/dev/null
. "$root/etc/default/kalvoro-sync"
for want in 5 0; do
  status=0
  # shellcheck disable=SC2086  # the service splits KALVORO_SYNC_ARGS into words, too
  "${as_user[@]}" "$krt" clock sync --devices "$tmp/devices" $KALVORO_SYNC_ARGS >"$tmp/sync.out" ||
    status=$?
  [ "$status" -eq "$want" ] ||
    fail "krt clock sync exited with $status, not $want: $(cat "$tmp/sync.out")"
done
offset=$(clock_offset 3)
[ "${offset#-}" -le 2 ] || fail "after krt clock sync the device is ${offset}s off"
echo "the first sync corrected the device, the second left it alone"

step "systemd units"
# The units name /usr/bin/krt and man:krt(1), which the package holds, and the system's targets:
# a copy of the package's root with this machine's units beside its own.
system=$tmp/system
cp -a "$root" "$system"
cp -rn /lib/systemd/system/. "$system/lib/systemd/system/"
# An unknown or misspelt setting is only a message, with exit code 0: any message fails here.
if ! verify=$(MANPATH=$system/usr/share/man systemd-analyze verify --root="$system" --man=yes \
  "$system"/lib/systemd/system/{kalvoro-sync.service,kalvoro-sync.timer,krt-serve.service} 2>&1) ||
  [ -n "$verify" ]; then
  fail "systemd-analyze verify: $verify"
fi
echo "systemd-analyze verify accepts the units"

step "install and purge"
# Installed into an empty system and purged again, maintainer scripts included (dpkg runs them
# with DPKG_ROOT naming that system): the install makes the system user, in dialout; the purge
# takes the package's files, its logs and the links that enabled its units.
sys=$tmp/sys
mkdir -p "$sys/var/lib/dpkg/info" "$sys/var/lib/dpkg/updates" "$sys/etc"
touch "$sys/var/lib/dpkg/status"
printf 'root:x:0:0:root:/root:/bin/sh\n' >"$sys/etc/passwd"
printf 'root:x:0:\ndialout:x:20:\n' >"$sys/etc/group"
dpkg=(dpkg --root="$sys" --force-script-chrootless --force-not-root --log=/dev/null)
"${dpkg[@]}" --force-depends -i "$deb" >/dev/null 2>&1 || fail "dpkg could not install $deb"
grep -q '^kalvoro:.*:/usr/sbin/nologin$' "$sys/etc/passwd" || fail "postinst made no user kalvoro"
grep -qE '^dialout:x:20:(.*,)?kalvoro(,|$)' "$sys/etc/group" ||
  fail "postinst did not put kalvoro into dialout"
mkdir -p "$sys/var/log/kalvoro" "$sys/etc/systemd/system/timers.target.wants"
ln -s /lib/systemd/system/kalvoro-sync.timer "$sys/etc/systemd/system/timers.target.wants/"
"${dpkg[@]}" --purge kalvoro >/dev/null 2>&1 || fail "dpkg could not purge kalvoro"
left=$(cd "$sys" && find usr lib var/log etc/kalvoro etc/default etc/systemd -mindepth 1 \
  -not -type d 2>/dev/null || true)
[ -z "$left" ] || fail "the purge left: $left"
echo "the install made the user kalvoro, in dialout; the purge left nothing behind"

step "manual pages"
for page in krt kalvoro; do
  file=$root/usr/share/man/man1/$page.1.gz
  warnings=$(zcat "$file" | LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  MANPAGER=cat LC_ALL=C.UTF-8 man -l "$file" | grep -q "^NAME" || fail "man -l cannot render $page.1"
done
zcat "$root/usr/share/man/man1/krt.1.gz" >"$tmp/krt.1"
bash "$here/tests/manpage-matches-help.sh" "$krt" "$tmp/krt.1"

step "desktop entry and metainfo"
desktop-file-validate "$root/usr/share/applications/org.kalvoro.Kalvoro.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kalvoro.Kalvoro.metainfo.xml"

step "bash completion"
bash "$here/tests/completion.sh" "$krt" "$root/usr/share/bash-completion/completions/krt"

echo
echo "check-package: $deb passed"
