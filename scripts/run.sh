#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Lumivox and runs the example host.
# Arguments go to lumivox-host (see its --help). Without any, it does the main job: it writes
# a synthetic volume as a TIFF stack, converts it into a project, reopens it and writes PNG
# pictures of its middle plane at two levels (in build/conversion-job/), then starts the engine,
# opens the project in its window, runs frames until the volume has streamed in, sets an
# automatic window and writes what the window shows to build/lumivox-snapshot.png. Without a display the host runs under a virtual X server.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
host="$build_dir/examples/host/lumivox-host"
if [ $# -eq 0 ]; then
  set -- --convert --out "$build_dir/conversion-job" --frames 20 --snapshot "$build_dir/lumivox-snapshot.png"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$host" "$@"
fi
exec "$host" "$@"
