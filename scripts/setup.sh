#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, asking
# apt-get only for the packages that are missing. With no group: what every
# build needs (and Xvfb, which a run without a screen and the presentation
# benchmark use); each group named adds its own. Every make target runs it,
# with the groups it needs, before it configures anything.
set -euo pipefail

need_validator=0
packages=(cmake make g++ binutils pkg-config googletest libgtest-dev libsdl2-dev libx11-dev libxcb1-dev xvfb libpng-dev
  libgif-dev libcairo2-dev fonts-dejavu-core libmd-dev nlohmann-json3-dev libtomlplusplus-dev pybind11-dev python3-dev
  python3-numpy python3-pytest)
# (Every build needs cairo and a font: the inspector's figures are drawn with
# them; libmd, whose SHA-256 checksums the gamma tables; nlohmann's JSON,
# header-only, which reads and writes the JSON files; toml++, with which the
# programs read their configuration files; the Python module pybind11,
# Python's headers and numpy, its tests pytest.)
for group in "$@"; do
  case "$group" in
    # What the benchmarks compare against.
    bench) packages+=(libbenchmark-dev libopencv-dev) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    valgrind) packages+=(valgrind) ;;
    # make package and make test-install: CPack's dependency scan, lintian,
    # and the manual page renderer lintian uses.
    package) packages+=(dpkg-dev file lintian man-db groff-base) ;;
    # The browser the tests open vexdrift-inspect's pages in.
    report) packages+=(chromium) ;;
    # What the window tests drive and watch a real window with under Xvfb:
    # keys and window lookup, and screenshots.
    window) packages+=(xdotool x11-apps imagemagick) ;;
    # What the run log's test checks it with: the BIDS validator (npm, below),
    # pandas for the system's python3, and nibabel, which reads the movies a
    # run puts into a dataset's stimuli/ back; strace, which kills a start at
    # each of its file system calls in turn.
    # A Node from elsewhere (it brings its own npm) is used as it is.
    logcheck)
      packages+=(python3-pandas python3-nibabel gzip strace)
      command -v npm >/dev/null || packages+=(nodejs npm)
      need_validator=1 ;;
    *) echo "setup.sh: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

# The legacy (Node) BIDS validator: it runs offline on Node 18 and later.
bids_validator_version=1.15.0
if [ "$need_validator" -eq 1 ] && [ "$(bids-validator --version 2>/dev/null)" != "$bids_validator_version" ]; then
  echo "Installing: bids-validator@$bids_validator_version (npm)"
  $sudo npm install -g --no-audit --no-fund "bids-validator@$bids_validator_version" </dev/null
fi
