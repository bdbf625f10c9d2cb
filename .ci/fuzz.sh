#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time, several at once,
# and fails if any of them reports anything.
#   .ci/fuzz.sh <fuzz build dir> [seconds per target]
# New inputs go to a scratch corpus (the committed seeds are only read); a
# crashing input is kept in <build>/fuzz-artifacts/<target>/ and printed.
set -euo pipefail
build=${1:?usage: fuzz.sh <fuzz build dir> [seconds]}
seconds=${2:-60}
list=$build/fuzzers.txt
[ -s "$list" ] || { echo "no fuzz targets listed in $list" >&2; exit 1; }
jobs=$(nproc)
work=$build/fuzz-run
rm -rf "$work" && mkdir -p "$work" "$build/fuzz-artifacts"

run_one() {
  local name=$1 exe=$2 corpus=$3 args=$4
  local art=$build/fuzz-artifacts/$name/
  mkdir -p "$work/$name" "$art"
  # shellcheck disable=SC2086
  if "$exe" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$art" $args "$work/$name" "$corpus" >"$work/$name.log" 2>&1; then
    echo 0 >"$work/$name.rc"
  else
    echo $? >"$work/$name.rc"
  fi
}

running=0
while IFS=$'\t' read -r name exe corpus args; do
  [ -n "$name" ] || continue
  run_one "$name" "$exe" "$corpus" "$args" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done <"$list"
wait || true

failed=0
printf '%-14s %12s %8s %8s %s\n' target executions exec/s seconds result
while IFS=$'\t' read -r name _ _ _; do
  [ -n "$name" ] || continue
  log=$work/$name.log
  rc=$(cat "$work/$name.rc" 2>/dev/null || echo missing)
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  if [ "$rc" = 0 ]; then result=ok; else result="FAILED ($rc)"; failed=1; fi
  printf '%-14s %12s %8s %8s %s\n' "$name" "$execs" "$rate" "$seconds" "$result"
  if [ "$rc" != 0 ]; then
    echo "---- $name: last lines of the log"
    tail -n 60 "$log"
    for f in "$build/fuzz-artifacts/$name"/*; do
      [ -e "$f" ] && { echo "---- input $f:"; od -A d -t x1 "$f" | head -n 20; }
    done
  fi
done <"$list"
[ "$failed" = 0 ] && echo "fuzzing: every target ran ${seconds}s without a report"
exit "$failed"
