# Shared by run.sh and test.sh: dependencies, then a configured and built tree in build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
if command -v ccache >/dev/null 2>&1; then
  # Let a clone in another folder reuse what an earlier build compiled.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
fi
build_dir=${LUMIVOX_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${LUMIVOX_CMAKE_ARGS:-}
cmake --build "$build_dir"
