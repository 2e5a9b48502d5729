#!/bin/bash
# The anchor of volumedraw_bench: VTK's GPU ray-cast volume mapper drawing the benchmark's ball
# (edge^3, 16-bit) in a width x height window with the same view and ramp, under a private
# virtual X server. Installs Debian's python3-vtk9 (and xvfb) when missing; prints "fps N cpu_ms C".
# usage: vtk_volume_anchor.sh EDGE WIDTH HEIGHT [SPACING]
set -e
here="$(cd "$(dirname "$0")" && pwd)"
if ! /usr/bin/python3 -c "import vtk" >/dev/null 2>&1 || ! command -v xvfb-run >/dev/null 2>&1; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q python3-vtk9 xvfb >/dev/null 2>&1 || true
fi
exec xvfb-run -a -s "-screen 0 ${2}x${3}x24" /usr/bin/python3 "$here/vtk_volume_anchor.py" "$@"
