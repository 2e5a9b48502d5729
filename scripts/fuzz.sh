#!/usr/bin/env bash
# Builds the libFuzzer programs (fuzz/) and runs each target for a given time, then prints a
# table per target: executions per second, coverage (edges), new corpus entries, findings.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]   (default: every target)
#
# LUMIVOX_BUILD_DIR (default build-fuzz) is the tree, configured like the ordinary one plus
# LUMIVOX_FUZZ (clang compiles only the fuzz programs' instrumented parts); LUMIVOX_FUZZ_JOBS
# (default 3) targets run at a time. The corpus each run grows and what it finds stay in
# <tree>/fuzz-runs/<target>/: a finding's input belongs in fuzz/crashes/<target>/ (or the
# corpus) once the engine is mended, so the replay test keeps it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
seconds=${1:-60}
shift || true
jobs=${LUMIVOX_FUZZ_JOBS:-3}
build_dir=${LUMIVOX_BUILD_DIR:-build-fuzz}
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -n 's/^lv_add_fuzz_target(\([a-z0-9_]*\) .*/\1/p' fuzz/targets.cmake)
fi

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVOX_FUZZ=ON ${LUMIVOX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

runs="$root/$build_dir/fuzz-runs"
# Leaks of libraries not built with the sanitizers, each with its reason (fuzz/lsan.supp).
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
run_one() {
  local target=$1 out="$runs/$1"
  rm -rf "$out/findings" && mkdir -p "$out/corpus" "$out/findings"
  local dict=()
  [ -f "fuzz/dict/$target.dict" ] && dict=(-dict="fuzz/dict/$target.dict")
  local seeds=()
  [ -d "fuzz/crashes/$target" ] && seeds=("fuzz/crashes/$target")
  # A hang past 10 s, a single allocation past 512 MB or 2 GB resident are findings too.
  "$build_dir/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=512 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/findings/" "${dict[@]}" \
    "$out/corpus" "fuzz/corpus/$target" "${seeds[@]}" >"$out/log" 2>&1 || true
}
export -f run_one
export build_dir runs seconds

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

printf '\n%-14s %10s %8s %12s %9s\n' target exec/s edges "new entries" findings
for target in "${targets[@]}"; do
  log="$runs/$target/log"
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
  edges=$(grep -o ' cov: [0-9]*' "$log" | tail -1 | tr -dc '0-9')
  findings=$(find "$runs/$target/findings" -type f | wc -l)
  printf '%-14s %10s %8s %12s %9s\n' "$target" "${rate:-?}" "${edges:-?}" "${added:-?}" "$findings"
  find "$runs/$target/findings" -type f -printf '    %p\n'
done
