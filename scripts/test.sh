#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test, then builds the Debian
# packages and checks them (packaging/check-package.sh, as root).
#   scripts/test.sh             normal build in build/
#   scripts/test.sh --sanitize  also an AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    -h|--help) sed -n '2,5p' "$0"; exit 0 ;;
    *) echo "test.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh
else
  sudo bash scripts/install-deps.sh
fi

jobs=$(nproc 2>/dev/null || echo 2)

run_build() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

run_build build -DCMAKE_BUILD_TYPE=Release
# The package check installs into a throwaway root and mounts: root only.
if [ "$(id -u)" -eq 0 ]; then
  bash packaging/check-package.sh build
else
  sudo --preserve-env=KALVORO_MAINTAINER,KALVORO_HOMEPAGE,CMAKE_CXX_COMPILER_LAUNCHER,CCACHE_DIR \
    bash packaging/check-package.sh build
fi
if [ "$sanitize" -eq 1 ]; then
  export ASAN_OPTIONS=detect_leaks=1
  export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_build build-asan -DCMAKE_BUILD_TYPE=Debug -DKALVORO_SANITIZE=ON -DKALVORO_BENCH=OFF
fi
