#!/usr/bin/env bash
# Runs `vexdrift N` for each experiment under valgrind's memcheck, twice in
# one scratch directory: the first start synthesises and stores the cache,
# the second loads it. Any invalid read or write, use of an uninitialised
# value or bad free fails the run. There is no display, so each start ends
# at the window ("Couldn't open the window", status 1) once the movies are
# packed; nothing is freed by design, so leaks are not looked for.
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(pwd)/build/vexdrift
[ -x "$program" ] || { echo "valgrind.sh: build $program first (make build)"; exit 2; }
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for experiment in 0 1 2 3; do
  for start in synthesis loading; do
    log="$scratch/valgrind-$experiment-$start.log"
    began=$(date +%s)
    set +e
    (cd "$scratch" && valgrind --quiet --error-exitcode=99 --leak-check=no --log-file="$log" \
        "$program" "$experiment" </dev/null >"$scratch/out" 2>&1)
    code=$?
    set -e
    took=$(( $(date +%s) - began ))
    if [ "$code" -eq 99 ] || [ -s "$log" ]; then
      echo "vexdrift $experiment ($start): memcheck errors, $took s"
      cat "$log"
      status=1
    elif ! tail -n 1 "$scratch/out" | grep -q "^Couldn't open the window"; then
      echo "vexdrift $experiment ($start): ended with status $code before the window:"
      tail -n 5 "$scratch/out"
      status=1
    else
      echo "vexdrift $experiment ($start): no memcheck error, $took s"
    fi
  done
done
exit $status
