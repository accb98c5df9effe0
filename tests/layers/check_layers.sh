#!/usr/bin/env bash
# The program's layers call downwards only, and no two of its files call
# each other both ways. Arguments: [--sources ROOT] then the layers'
# archives, lowest first. Reads the symbols each object defines and the ones
# it needs with nm; with --sources, also the #include "..." lines of the
# tree at ROOT (tool/, vexdrift/, vexdrift2/, viewer/): a file and its
# header are one unit, and no two units include each other, nor a wing one
# above it. The wings, lowest first:
#   tool < stimulus (with vexdrift/*.{h,cpp}) < cache < run (its ground
#   files) < inputs < task < record < display < options < present
#   < session < start < the programs (vexdrift/main.cpp, vexdrift2/, viewer/)
set -euo pipefail
. "${0%/*}/../../scripts/need.sh"
need "" nm awk || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sources=
if [ "${1-}" = --sources ]; then
  sources=$2
  shift 2
fi

# The wing of a file, by its path under the root, as a number; empty for
# a file of none (the platform's, the tests').
wing_of() {
  case "$1" in
    tool/*) echo 0 ;;
    vexdrift/main.cpp | vexdrift2/* | viewer/*) echo 12 ;;
    vexdrift/stimulus/*) echo 1 ;;
    vexdrift/cache/*) echo 2 ;;
    vexdrift/run/inputs/*) echo 4 ;;
    vexdrift/run/task/*) echo 5 ;;
    vexdrift/run/record/*) echo 6 ;;
    vexdrift/run/display/*) echo 7 ;;
    vexdrift/run/options/*) echo 8 ;;
    vexdrift/run/present/*) echo 9 ;;
    vexdrift/run/session/*) echo 10 ;;
    vexdrift/run/start/*) echo 11 ;;
    vexdrift/run/*/*) echo "" ;;
    vexdrift/run/*) echo 3 ;;
    vexdrift/*/*) echo "" ;;
    vexdrift/*) echo 1 ;;
  esac
}
wing_names=(tool stimulus cache run inputs task record display options present session start programs)

include_faults=0
if [ -n "$sources" ]; then
  # "unit wing included-unit wing" for every include that names a file of
  # the tree: beside the including file, else under one of the folders the
  # builds search.
  # (A fake tree may lack some of the folders.)
  (cd "$sources" && find tool vexdrift vexdrift2 viewer \( -name '*.h' -o -name '*.cpp' \) -type f 2>/dev/null | sort || true) |
    while read -r file; do
      from_wing=$(wing_of "$file")
      [ -n "$from_wing" ] || continue
      sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$sources/$file" | while read -r name; do
        target=
        for dir in "${file%/*}" vexdrift tool viewer vexdrift2; do
          if [ -f "$sources/$dir/$name" ]; then
            target=$dir/$name
            break
          fi
        done
        [ -n "$target" ] || continue
        case "$target" in *..*) target=$(realpath -m --relative-to="$sources" "$sources/$target") ;; esac
        to_wing=$(wing_of "$target")
        [ -n "$to_wing" ] || continue
        printf '%s\t%s\t%s\t%s\n' "${file%.*}" "$from_wing" "${target%.*}" "$to_wing"
      done
    done > "$work/includes"
  awk -F'\t' -v names="${wing_names[*]}" '
    BEGIN { split(names, wing, " ") }
    $1 == $3 { next }
    {
      if ($4 > $2) { print $1 " (" wing[$2 + 1] ") includes " $3 " (" wing[$4 + 1] "), a wing above it"; faults++ }
      edge[$1 "\t" $3] = 1
    }
    END {
      for (e in edge) {
        split(e, p, "\t")
        if ((p[2] "\t" p[1]) in edge && p[1] < p[2]) { print p[1] " and " p[2] " include each other"; faults++ }
      }
      exit faults > 0
    }' "$work/includes" || include_faults=1
fi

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
  }' "$work/symbols" || exit 1
exit $include_faults
