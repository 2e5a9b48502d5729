#!/usr/bin/env bash
# Builds the sanitizer variants and runs the whole suite in each, then prints per variant the
# tests that failed and every test whose output holds a sanitizer report.
#
#   scripts/sanitize.sh [asan] [tsan]        (default: both)
#
# asan: AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/, the Python tests and the
# host runs included (the runtime is preloaded into the interpreter). tsan: ThreadSanitizer in
# build-tsan/; the Python tests and the mono harnesses that cannot carry its runtime are left
# out by the build (docs/building.md). LUMIVOX_SANITIZE_JOBS sets the parallel tests (default:
# the processor count); LUMIVOX_SANITIZE_BUILD_JOBS the parallel compiles (default: ninja's own,
# too many on a machine shared with other builds); LUMIVOX_SANITIZE_TESTS a ctest -R pattern to
# run a part.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
variants=("$@")
[ ${#variants[@]} -gt 0 ] || variants=(asan tsan)
jobs=${LUMIVOX_SANITIZE_JOBS:-$(nproc)}
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
status=0
for variant in "${variants[@]}"; do
  case "$variant" in
    asan) option=-DLUMIVOX_SANITIZE=ON ;;
    tsan) option=-DLUMIVOX_TSAN=ON ;;
    *) echo "unknown variant '$variant' (asan or tsan)" >&2; exit 2 ;;
  esac
  dir="build-$variant"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$option" >/dev/null || exit 1
  build_jobs=()
  [ -n "${LUMIVOX_SANITIZE_BUILD_JOBS:-}" ] && build_jobs=(-j "$LUMIVOX_SANITIZE_BUILD_JOBS")
  cmake --build "$dir" "${build_jobs[@]}" || exit 1
  # A build folder that has run no tests yet starts from the times of a whole run, so that
  # CTest starts the longest tests first instead of leaving them for the end.
  costs="$root/$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -s "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    cp "$root/tests/test-costs.txt" "$costs"
  fi
  junit="$root/$dir/Testing/sanitize-run.xml"
  mkdir -p "$(dirname "$junit")"
  filter=()
  [ -n "${LUMIVOX_SANITIZE_TESTS:-}" ] && filter=(-R "$LUMIVOX_SANITIZE_TESTS")
  # The thread sanitizer also writes each process's reports to a file of its own: a child
  # whose error output its test keeps (the crash tests' children) shows them nowhere else.
  logs="$root/$dir/Testing/sanitizer-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  run_env=()
  [ "$variant" = tsan ] && run_env=(env "TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS }log_path=$logs/tsan")
  # Sanitized programs run several times slower: a longer limit per test than the plain suite.
  "${run_env[@]}" ctest --test-dir "$dir" -j "$jobs" --timeout 1800 --output-junit "$junit" --test-output-size-passed 262144 --test-output-size-failed 1048576 "${filter[@]}" >"$dir/Testing/sanitize-run.log" 2>&1
  ctest_status=$?
  echo "== $variant: $(grep -E '^[0-9]+% tests passed' "$dir/Testing/sanitize-run.log")"
  /usr/bin/python3 scripts/sanitize_summary.py "$junit" "$logs" || status=1
  [ $ctest_status -eq 0 ] || status=1
done
exit $status
