#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything and runs every test, then
# prints the ten slowest tests and how many were skipped and why. (`ctest -L fast` in the
# build folder runs only the quick ones; see docs/testing.md.)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
jobs=$(nproc)
junit="$root/$build_dir/Testing/last-run.xml"
[[ "$build_dir" = /* ]] && junit="$build_dir/Testing/last-run.xml"
mkdir -p "$(dirname "$junit")"
# A build folder that has run no tests yet starts from the times of a whole run, so that CTest
# starts the longest tests first instead of leaving them for the end.
costs="$build_dir/Testing/Temporary/CTestCostData.txt"
[[ "$build_dir" = /* ]] || costs="$root/$costs"
if [ ! -s "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp "$root/tests/test-costs.txt" "$costs"
fi
# Programs that start an engine touch a few hundred megabytes at once (the GL driver, textures,
# glyph atlases); backing the allocator's memory with huge pages where the kernel offers them on
# request halves the page faults and takes about a tenth off the suite's processor time.
export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
# Software GL draws on the program's own thread in every test, not only in the host runs (see
# tests/support/run-under-xvfb.sh): a program per processor already runs.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 --output-junit "$junit" || status=$?
if [ -s "$junit" ]; then
  /usr/bin/python3 "$root/scripts/test_summary.py" "$junit" || true
fi
exit "$status"
