#!/usr/bin/env bash
# Installs the Debian packages that building and testing Kalvoro need.
# Idempotent: apt-get update runs only when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libqt6sql6-sqlite
  # lupdate and lrelease: the English translation (translations/kalvoro_en.ts)
  qt6-l10n-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format clang-tidy
  # sd_notify for krt serve under systemd; promtool checks its metrics in the tests
  libsystemd-dev prometheus
  xvfb xauth socat fonts-dejavu-core
  # the Debian packages (debian/) and their checks (packaging/check-package.sh)
  build-essential debhelper dpkg-dev file help2man lintian desktop-file-utils appstream systemd
  man-db groff-base logrotate python3
  # krt fleet's page opened in a real browser (tests/fleet/fleet-page.sh)
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
