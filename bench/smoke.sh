#!/bin/sh
# Runs one benchmark program once over its smallest workload (see smoke.h),
# with its caches and scratch files in a new folder that goes afterwards. A
# benchmark that stops with an error (SkipWithError, which leaves the exit
# status at 0) fails too.
#   bench/smoke.sh build/bench/view_bench
set -eu
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvane-bench-smoke.XXXXXX")
trap 'rm -rf "$dir"' EXIT INT TERM
export ORVANE_BENCH_SMOKE=1 TMPDIR="$dir" ORVANE_SCALE_DIR="$dir/scale" \
  ORVANE_VIEW_BENCH_DIR="$dir/view" ORVANE_BENCH_CACHE="$dir/records"
"$@" --benchmark_min_time=0.001 >"$dir/out" 2>&1 || status=$?
cat "$dir/out"
if [ "${status:-0}" -ne 0 ]; then exit "$status"; fi
if grep -q "ERROR OCCURRED" "$dir/out"; then
  echo "smoke: a benchmark stopped with an error" >&2
  exit 1
fi
