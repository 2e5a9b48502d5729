#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds everything and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
jobs=$(nproc)
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600
