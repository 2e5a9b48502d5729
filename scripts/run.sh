#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Lumivox and runs the example host.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$build_dir/examples/host/lumivox-host" "$@"
