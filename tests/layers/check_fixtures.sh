#!/usr/bin/env bash
# The include check of check_layers.sh on small fake trees: each must be
# refused with its fault named, or pass. Argument: the checker.
set -uo pipefail
checker=${1:-${0%/*}/check_layers.sh}
fixtures=${0%/*}/fixtures
status=0
# fixture, expected exit (0 passes), a line the checker must print
cases=(
  "circle|1|vexdrift/run/record/log_reader and vexdrift/run/record/log_writer include each other"
  "upward|1|vexdrift/run/task/scoring (task) includes vexdrift/run/record/run_log (record), a wing above it"
  "clean|0|"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name expected line <<<"$c"
  out=$("$checker" --sources "$fixtures/$name" 2>&1)
  got=$?
  if [ "$got" -ne "$expected" ]; then
    echo "$name: exit $got, expected $expected; it said:"
    echo "$out"
    status=1
  elif [ -n "$line" ] && ! grep -qxF "$line" <<<"$out"; then
    echo "$name: expected the line '$line'; it said:"
    echo "$out"
    status=1
  elif [ -z "$line" ] && [ -n "$out" ]; then
    echo "$name: expected no fault; it said:"
    echo "$out"
    status=1
  fi
done
exit $status
