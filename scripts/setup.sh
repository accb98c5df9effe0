#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, asking
# apt-get only for the packages that are missing.
set -euo pipefail

packages=(cmake make g++ pkg-config googletest libgtest-dev libsdl2-dev libx11-dev libxcb1-dev xvfb xdotool x11-apps imagemagick libpng-dev libgif-dev)
# Extra groups: `setup.sh bench` adds what the benchmarks compare against.
for group in "$@"; do
  case "$group" in
    bench) packages+=(libbenchmark-dev libopencv-dev) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    valgrind) packages+=(valgrind) ;;
    *) echo "setup.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
