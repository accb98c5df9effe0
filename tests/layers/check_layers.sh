#!/usr/bin/env bash
# The program's layers call downwards only, and no two of its files call
# each other both ways. Arguments: the layers' archives, lowest first.
# Reads the symbols each object defines and the ones it needs with nm.
set -euo pipefail
. "${0%/*}/../../scripts/need.sh"
need "" nm awk || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per symbol: "layer object kind symbol", kind D (defined) or U.
level=0
for archive in "$@"; do
  nm -C -g "$archive" | awk -v level="$level" '
    /^$/ { next }
    /:$/ { object = substr($0, 1, length($0) - 1); next }
    $1 == "U" { sub(/^ *U /, ""); print level "\t" object "\tU\t" $0; next }
    $2 ~ /^[TDBRVW]$/ { kind = $2; sub(/^[0-9a-f]+ [A-Za-z] /, ""); print level "\t" object "\tD\t" $0 }'
  level=$((level + 1))
done > "$work/symbols"

awk -F'\t' '
  $3 == "D" { definer[$4] = $1 "\t" $2 }
  $3 == "U" { need[NR] = $0 }
  END {
    faults = 0
    for (k in need) {
      split(need[k], f, "\t")
      if (!(f[4] in definer)) continue
      split(definer[f[4]], d, "\t")
      if (d[2] == f[2] && d[1] == f[1]) continue
      if (d[1] > f[1]) { print "layer " f[1] " (" f[2] ") calls upwards into " d[2] ": " f[4]; faults++ }
      calls[f[1] "/" f[2] "\t" d[1] "/" d[2]] = f[4]
    }
    for (pair in calls) {
      split(pair, p, "\t")
      back = p[2] "\t" p[1]
      if ((back in calls) && p[1] < p[2]) { print p[1] " and " p[2] " call each other: " calls[pair] " / " calls[back]; faults++ }
    }
    exit faults > 0
  }' "$work/symbols"
