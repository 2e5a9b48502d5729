#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Lumivox and runs the example host.
# Arguments go to lumivox-host (see its --help); without any, it runs the engine for 20 frames
# and writes what its window shows to lumivox-snapshot.png in the build folder. Without a
# display the host runs under a virtual X server.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
host="$build_dir/examples/host/lumivox-host"
if [ $# -eq 0 ]; then
  set -- --frames 20 --snapshot "$build_dir/lumivox-snapshot.png"
fi
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$host" "$@"
fi
exec "$host" "$@"
