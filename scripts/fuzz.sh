#!/usr/bin/env bash
# Builds the fuzz targets with clang++ and runs each for a bounded time:
# scripts/fuzz.sh [seconds per target] [target...]. New inputs go to
# build-fuzz/corpus/<target>, the committed seeds in fuzz/corpus/<target> are
# only read; an input that fails is kept as build-fuzz/artifacts/<target>-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(descriptor cache_load text_numbers text_lists viewer_load timing_logs evdev_records dataset_files)

cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVEXDRIFT_WERROR=ON >/dev/null
cmake --build build-fuzz -j "${JOBS:-2}"
mkdir -p build-fuzz/artifacts
status=0
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  log="build-fuzz/$t.log"
  extra=()
  case "$t" in descriptor | cache_load) extra=(-dict=fuzz/descriptor.dict) ;; timing_logs) extra=(-dict=fuzz/timing_logs.dict) ;; esac
  # The inspector refuses on standard error (libFuzzer keeps its own report
  # there), and an input that blocks must fail, not hold the run up.
  case "$t" in viewer_load) extra=(-dict=fuzz/descriptor.dict -close_fd_mask=2 -timeout=10) ;; esac
  if build-fuzz/fuzz_"$t" -max_total_time="$seconds" -print_final_stats=1 "${extra[@]}" \
      -artifact_prefix="build-fuzz/artifacts/$t-" "build-fuzz/corpus/$t" "fuzz/corpus/$t" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz_$t: $runs inputs in $seconds s, no failure"
  else
    echo "fuzz_$t: FAILED, last lines of $log:"
    tail -n 40 "$log"
    status=1
  fi
done
exit $status
