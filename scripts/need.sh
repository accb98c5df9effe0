# Sourced by the scripts that check a build or an install. `need GROUP
# PROGRAM...` prints, for each PROGRAM not on PATH, the one line naming the
# scripts/setup.sh GROUP that installs it ("" for the set it always
# installs), as the tests do, and fails when any is missing.
need() {
  local group=$1 program missing=0
  shift
  for program in "$@"; do
    command -v "$program" >/dev/null && continue
    echo "$program is not on PATH: run scripts/setup.sh${group:+ $group}"
    missing=1
  done
  return $missing
}
